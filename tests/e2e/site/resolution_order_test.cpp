// URL resolution looks at the first segment of the path early and lets a
// found one stand for the existence of the HTML directory. The order of the
// answers must stay: a missing directory is a server error before the
// credentials are asked for, the credentials come before anything about
// the path, and every other answer comes from the walk.
#include <gtest/gtest.h>

#include <string>

#include "support/test_server.h"
#include "support/test_site.h"

namespace {

int StatusOf(TestServer& server, const std::string& path) { return server.Get(path).status; }

TEST(ResolutionOrder, AMissingDirectoryComesBeforeTheCredentials) {
    TestSite site;
    const std::string missing = site.root + "/gone";
    site.SetString("Directories", "HtmlDir", missing);
    site.SetString("WebServer", "Auth", "-alice:secret");
    site.SetDword("WebServer", "LocalAuth", 1);  // the loopback client must authenticate
    TestServer server(site);
    ASSERT_TRUE(server.Start()) << server.Output();
    for (const char* path : {"/index.html", "/a/b.html", "/", "/.."}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(StatusOf(server, path), 500);
    }
    EXPECT_TRUE(server.WaitForLog("HTTP path not found?!  \"" + missing + "\"")) << site.ReadEventLog();
}

TEST(ResolutionOrder, TheCredentialsComeBeforeThePath) {
    TestSite site;
    site.WriteHtml("page.html", "page");
    site.SetString("WebServer", "Auth", "-alice:secret");
    site.SetDword("WebServer", "LocalAuth", 1);
    TestServer server(site);
    ASSERT_TRUE(server.Start()) << server.Output();
    for (const char* path : {"/page.html", "/missing.html", "/..", "/sub/"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(StatusOf(server, path), 401);
    }
    EXPECT_EQ(site.ReadEventLog().find("File not found"), std::string::npos) << site.ReadEventLog();
}

TEST(ResolutionOrder, EveryOtherAnswerComesFromTheWalk) {
    TestSite site;
    site.WriteHtml("page.html", "page");
    site.WriteHtml("sub/inner.html", "inner");
    TestServer server(site);
    ASSERT_TRUE(server.Start()) << server.Output();
    struct Case {
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"/page.html", 200}, {"/sub/inner.html", 200}, {"/missing.html", 404}, {"/sub/missing.html", 404},
        {"/missing/inner.html", 404}, {"/sub", 403}, {"/sub/", 403}, {"/..", 403}, {"//page.html", 403},
        {"/page.html/more", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(StatusOf(server, c.path), c.status);
    }
    EXPECT_TRUE(server.WaitForLog("File not found: " + site.htmlDir + "/missing.html."));
    EXPECT_TRUE(server.WaitForLog("File not found: " + site.htmlDir + "/missing."));
    EXPECT_EQ(site.ReadEventLog().find("HTTP path not found"), std::string::npos) << site.ReadEventLog();
}

}  // namespace
