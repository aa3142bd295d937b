// The release name the server shows: every response head it makes (a file,
// an error page, a program's response) and the SERVER_SOFTWARE a program or
// an extension reads all carry the release that `korvane --version` prints.
#include <gtest/gtest.h>

#include <string>

#include "support/test_server.h"
#include "support/test_site.h"

namespace {

TEST(ReleaseName, EveryPlaceShowsTheReleaseOfVersion) {
    TestSite site;
    TestServer version(site);
    version.arguments = {"--version"};
    ASSERT_EQ(version.Run(), 0);
    const std::string output = version.Output();  // "korvane <release>\n"
    ASSERT_TRUE(output.starts_with("korvane ") && output.ends_with("\n")) << output;
    const std::string name = "Korvane/" + output.substr(8, output.size() - 9);

    site.InstallMimeTypes();
    site.WriteHtml("index.html", "hello");
    site.CopyIntoHtml(ExamplePath("env.exe"), "env.exe");
    site.CopyIntoHtml(ExamplePath("vars.dll"), "vars.dll");
    TestServer server(site);
    ASSERT_TRUE(server.Start());

    const HttpResponse file = server.Get("/index.html");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.Header("Server"), name);
    const HttpResponse error = server.Get("/missing.html");
    EXPECT_EQ(error.status, 404);
    EXPECT_EQ(error.Header("Server"), name);
    const HttpResponse program = server.Get("/env.exe");
    EXPECT_EQ(program.status, 200);
    EXPECT_EQ(program.Header("Server"), name);
    EXPECT_NE(program.body.find("\nSERVER_SOFTWARE=" + name + "\n"), std::string::npos) << program.body;
    const HttpResponse extension = server.Get("/vars.dll?SERVER_SOFTWARE");
    EXPECT_EQ(extension.status, 200);
    EXPECT_TRUE(extension.body.ends_with("\n" + name)) << extension.body;
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
