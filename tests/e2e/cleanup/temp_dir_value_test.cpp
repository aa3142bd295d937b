// A TempDir value with a trailing blank or line end, on the real server:
// the directory created at start, the one emptied and the one the request
// bodies go to are one and the same, so a body an earlier run left behind
// goes at the next start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_server.h"
#include "support/test_site.h"

namespace fs = std::filesystem;

namespace {

TEST(TempDirValue, TrailingBlanksNameTheSameDirectoryForEveryUse) {
    for (const std::string decoration : {" ", "\r\n", " \t\n"}) {
        SCOPED_TRACE("decoration of " + std::to_string(decoration.size()) + " bytes");
        TestSite site;
        site.SetString("Directories", "TempDir", site.tempDir + decoration);
        fs::create_directories(site.tempDir);
        std::ofstream(site.tempDir + "/kvSTALE") << "a body left by a crashed run";
        // Where the program's standard input, the request body, lies.
        site.WriteHtml("where.exe",
                       "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nreadlink /proc/self/fd/0\n",
                       0755);
        TestServer server(site);
        ASSERT_TRUE(server.Start()) << server.Output();
        EXPECT_FALSE(fs::exists(site.tempDir + "/kvSTALE")) << "the stale body survived the start";
        EXPECT_FALSE(fs::exists(site.tempDir + decoration)) << "a second directory was created";

        HttpResponse response =
            server.Request("POST /where.exe HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody");
        ASSERT_EQ(response.status, 200) << response.raw;
        EXPECT_EQ(fs::path(response.body.substr(0, response.body.find('\n'))).parent_path(), site.tempDir)
            << response.body;
        EXPECT_EQ(server.Stop(), 0);
    }
}

}  // namespace
