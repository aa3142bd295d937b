// URL resolution against the real server: default documents, directories,
// dot segments, programs with path info, and paths that try to leave the
// HTML directory, raw and percent-encoded.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/site_client.h"
#include "support/test_server.h"
#include "support/test_site.h"

namespace {

// Asks a running server for many spellings of a path and compares the status, the body and in some
// cases the event log with the expected ones. The Resolution fixture builds one site and one
// server for its tests, and its files hold distinct texts, so a body tells which file answered.
// The files with kSecret really exist beside the HTML directory: a path that got out would bring
// that text back. The ResolutionSetup tests need other settings, so each builds its own site and
// sets it up before starting a server.
const char kSecret[] = "TOP-SECRET-OUTSIDE-THE-SITE";

// The brackets make an empty value visible as []. The #!/bin/sh line is in the source but not in
// the output, so a body that holds it shows the file was sent instead of run.
const char kEnvironmentScript[] =
    "#!/bin/sh\n"
    "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
    "printf 'SCRIPT_NAME=[%s]\\nPATH_INFO=[%s]\\nPATH_TRANSLATED=[%s]\\n' "
    "\"$SCRIPT_NAME\" \"$PATH_INFO\" \"$PATH_TRANSLATED\"\n";

// The table expects this source itself as the body of /sub/test.exe; had the program run, the
// first line would be missing.
const char kSubScript[] = "#!/bin/sh\necho ran-from-sub\n";

class Resolution : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site = new TestSite();
        site->WriteHtml("index.html", "root index");
        site->WriteHtml("docs/index.html", "docs index");
        site->WriteHtml("both/default.htm", "both default");
        site->WriteHtml("both/index.html", "both index");
        site->WriteHtml("empty/note.txt", "note");
        site->WriteHtml("more/path", "more path file");
        site->WriteHtml("test.exe", kEnvironmentScript, 0755);
        site->WriteHtml("test.exe.txt", "exe as text");
        site->WriteHtml("UPPER.EXE", kEnvironmentScript, 0755);
        site->WriteHtml("sub/test.exe", kSubScript, 0755);
        // Both secrets end up in the parent of the HTML directory: docs/.. is the HTML directory
        // again, and the second .. leaves it.
        site->WriteHtml("../secret.txt", kSecret);
        site->WriteHtml("docs/../../secret2.txt", kSecret);
        // The order matters: both/ has the two names and must answer with default.htm, docs/ has
        // just index.html and falls through to it, and empty/ has neither and gives 403.
        site->SetString("WebServer", "DefHtmlFile", "default.htm; index.html");
        server = new TestServer(*site);
        // A failed assertion leaves this function but does not stop the tests; SetUp then skips
        // them.
        ASSERT_TRUE(server->Start()) << server->Output();
    }
    static void TearDownTestSuite() {
        // The server goes first, since it was built from the site.
        delete server;
        delete site;
        server = nullptr;
        site = nullptr;
    }
    void SetUp() override {
        if (server == nullptr || !server->Running()) GTEST_SKIP() << "server did not start";
    }

    static TestSite* site;
    static TestServer* server;
};

TestSite* Resolution::site = nullptr;
TestServer* Resolution::server = nullptr;

// The number of texts in bodyHolds matters: with status 200 and exactly one text, the body must
// equal it. A case whose body is only partly known, such as a program's output, needs two or more.
struct ResolutionCase {
    std::string target;
    int status;
    std::vector<std::string> bodyHolds;  // texts the body must contain
    std::string logged;                  // text the event log must hold, relative to the HTML directory
};

TEST_F(Resolution, PathsMapOntoTheHtmlDirectory) {
    const std::string& html = site->htmlDir;
    // The first segment that fails decides. In /docs/./index.html the walk gets past docs and
    // meets the dot, so 403; in /nodir/./x it stops at nodir, so 404, and the log names nodir and
    // not the full path. Path info behind a program is looked up the same way, but a failure there
    // just empties PATH_TRANSLATED: the program still runs and gets PATH_INFO as it was sent, even
    // with dot segments in it.
    const std::vector<ResolutionCase> cases = {
        {"/", 200, {"root index"}, ""},
        {"/index.html", 200, {"root index"}, ""},
        {"/docs", 403, {}, ""},
        {"/docs/", 200, {"docs index"}, ""},
        {"/both/", 200, {"both default"}, ""},  // the first default document that exists
        {"/both/index.html", 200, {"both index"}, ""},
        {"/empty/", 403, {}, ""},
        {"/empty", 403, {}, ""},
        {"/../secret.txt", 403, {}, ""},
        {"/..\\secret.txt", 403, {}, ""},
        {"/docs/./index.html", 403, {}, ""},
        {"/docs//index.html", 403, {}, ""},
        {"/docs/../index.html", 403, {}, ""},
        {"/docs/.../index.html", 403, {}, ""},
        {"/nodir/./x", 404, {}, "File not found: " + html + "/nodir."},
        {"/nodir//x", 404, {}, ""},
        {"/nodir/../x", 404, {}, ""},
        {"/test.exe/more/path", 200,
         {"SCRIPT_NAME=[/test.exe]", "PATH_INFO=[/more/path]", "PATH_TRANSLATED=[" + html + "/more/path]"}, ""},
        {"/test.exe/nothing/here", 200,
         {"SCRIPT_NAME=[/test.exe]", "PATH_INFO=[/nothing/here]", "PATH_TRANSLATED=[]"},
         "File not found: " + html + "/nothing."},
        {"/test.exe/more/../path", 200, {"PATH_INFO=[/more/../path]", "PATH_TRANSLATED=[]"}, ""},
        {"/test.exe", 200, {"SCRIPT_NAME=[/test.exe]", "PATH_INFO=[]", "PATH_TRANSLATED=[]"}, ""},
        {"/test.exe.txt", 200, {"exe as text"}, ""},
        {"/UPPER.EXE/x", 200, {"SCRIPT_NAME=[/UPPER.EXE]", "PATH_INFO=[/x]"}, ""},
        {"/sub/test.exe", 200, {kSubScript}, ""},  // below the top directory: sent as a file
        {"/sub/test.exe/x", 403, {}, ""},
        {"/index.html/x", 403, {}, ""},
        {"/missing.html", 404, {"<TITLE>404 Not Found</TITLE>"}, "File not found: " + html + "/missing.html."},
    };
    for (const ResolutionCase& c : cases) {
        SCOPED_TRACE(c.target);
        HttpResponse response = Exchange(*server, "GET", c.target);
        EXPECT_EQ(response.status, c.status) << response.raw;
        for (const std::string& text : c.bodyHolds) {
            EXPECT_NE(response.body.find(text), std::string::npos) << text;
        }
        if (c.status == 200 && c.bodyHolds.size() == 1) {
            EXPECT_EQ(response.body, c.bodyHolds[0]);  // a file goes out whole and alone
        }
        if (!c.logged.empty()) {
            EXPECT_TRUE(server->WaitForLog(c.logged)) << c.logged;
        }
    }
}

// A program answers GET, HEAD and POST with a Content-Length, compared exactly.
TEST_F(Resolution, ProgramsFollowTheMethodRules) {
    // A length of 0 is still a length, so the first POST runs the program; without the header the
    // same POST gets 411.
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"POST", "Content-Length: 0\r\n", 200},
        {"POST", "", 411},
        {"PUT", "", 501},
        {"get", "", 501},
        {"HEAD", "", 200},
    };
    for (const auto& [method, headers, status] : cases) {
        SCOPED_TRACE(method + " " + headers);
        EXPECT_EQ(Exchange(*server, method, "/test.exe", headers).status, status);
    }
}

TEST_F(Resolution, CurlSendingDotSegmentsAsTheyAre) {
    std::string output;
    // Without --path-as-is curl would resolve the dot segments itself and the server would never
    // see them. The body is thrown away and -w prints the status, so output holds the three digits
    // alone.
    ASSERT_EQ(RunProgram({"curl", "-s", "--path-as-is", "-o", "/dev/null", "-w", "%{http_code}",
                          UrlOf(*server, "/docs/../../secret.txt")}, output), 0);
    EXPECT_EQ(output, "403");
    ASSERT_EQ(RunProgram({"curl", "-s", UrlOf(*server, "/docs/")}, output), 0);
    EXPECT_EQ(output, "docs index");
}

// A file index.html exists at the top, so the 400 comes from the form of the target and not from a
// failed lookup.
TEST_F(Resolution, PathWithoutLeadingSlashIsABadRequest) {
    HttpResponse response = Exchange(*server, "GET", "index.html");
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.statusLine, "HTTP/1.0 400 Bad Request");
}

// Whatever the encoding, nothing outside the HTML directory goes out, and no
// program runs or leaks its source through a changed name.
TEST_F(Resolution, EncodedAttacksAreRefusedOrContained) {
    // The answer may have any one of the statuses.
    struct Attack {
        std::string target;
        std::vector<int> statuses;
    };
    const std::vector<Attack> attacks = {
        {"/%2e%2e/secret.txt", {403}},
        {"/%2E%2E/secret.txt", {403}},
        {"/.%2e/secret.txt", {403}},
        {"/docs/%2e%2e/%2e%2e/secret.txt", {403}},
        {"/%2F../secret.txt", {403}},
        {"/..%2Fsecret.txt", {403}},
        {"/..%5csecret.txt", {403}},
        {"/..%5Csecret.txt", {403}},
        {"/%5c..%5csecret.txt", {403}},
        {"/docs%5c..%5c..%5csecret.txt", {403}},
        {"/docs/%2e%2e%2f%2e%2e%2fsecret2.txt", {403}},
        {"/%2e%2e%5c%2e%2e%5csecret2.txt", {403}},
        // A NUL would cut the physical path: refused, or not found, never index.html.
        {"/index.html%00.txt", {400, 404}},
        {"/%00/../secret.txt", {400, 404}},
        {"/test.exe%00.txt", {400, 404}},
        {"/docs%00/index.html", {400, 404}},
        // A trailing dot names another file here, never the one without it.
        {"/index.html.", {404}},
        {"/test.exe.", {404}},
        {"/docs./", {404}},
        {"/test.exe%20", {404}},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.target);
        HttpResponse response = Exchange(*server, "GET", attack.target);
        bool expected = false;
        for (int status : attack.statuses) expected = expected || response.status == status;
        EXPECT_TRUE(expected) << "status " << response.status;
        // The searches cover the raw response, head included. "root index" would mean that
        // index.html was served under another name, #!/bin/sh that a program's source went out,
        // and SCRIPT_NAME that the program ran or was sent.
        EXPECT_EQ(response.raw.find(kSecret), std::string::npos);
        EXPECT_EQ(response.raw.find("root index"), std::string::npos);
        EXPECT_EQ(response.raw.find("#!/bin/sh"), std::string::npos);
        EXPECT_EQ(response.raw.find("SCRIPT_NAME"), std::string::npos);
    }
}

TEST_F(Resolution, RequestDerivedPathsAreEscapedInTheLog) {
    // Decoded, the name holds an escape character, a [ and a CR LF pair. Written raw, the pair
    // would begin a new log line with the word forged.
    HttpResponse response = Exchange(*server, "GET", "/bad%1b%5b31mname%0d%0aforged");
    EXPECT_EQ(response.status, 404);
    // Control characters appear as \x and two capital hex digits, while the printable [ stays as
    // it is.
    std::string expected = "File not found: " + site->htmlDir + "/bad\\x1B[31mname\\x0D\\x0Aforged.";
    EXPECT_TRUE(server->WaitForLog(expected)) << site->ReadEventLog();
    EXPECT_EQ(site->ReadEventLog().find("\x1b[31m"), std::string::npos);
}

// The server starts even though the directory is missing; the error shows when a request comes in.
TEST(ResolutionSetup, MissingHtmlDirectoryIsAServerError) {
    TestSite site;
    std::string missing = site.root + "/no-such-html";
    site.SetString("Directories", "HtmlDir", missing);
    TestServer server(site);
    ASSERT_TRUE(server.Start()) << server.Output();
    HttpResponse response = Exchange(server, "GET", "/index.html");
    EXPECT_EQ(response.status, 500);
    EXPECT_TRUE(server.WaitForLog("HTTP path not found?!  \"" + missing + "\"")) << site.ReadEventLog();
}

// An HtmlDir that names no directory serves nothing, whatever the path:
// empty, the paths would be looked up from the file-system root; a file,
// nothing below it exists.
TEST(ResolutionSetup, HtmlDirThatIsNoDirectoryIsAServerErrorForEveryPath) {
    TestSite site;
    site.WriteHtml("index.html", "not to be served");
    const std::string file = site.htmlDir + "/index.html";
    // The site stays and each value gets its own server. The message waited for at the end quotes
    // the value, so the first round's line cannot satisfy the second.
    for (const std::string& htmlDir : {std::string(), file}) {
        SCOPED_TRACE("HtmlDir \"" + htmlDir + "\"");
        site.SetString("Directories", "HtmlDir", htmlDir);
        TestServer server(site);
        ASSERT_TRUE(server.Start()) << server.Output();
        // Dropping the leading slash turns /x/html into x/html, so the request path below is the
        // file's real absolute path. With an empty HtmlDir put in front, that path would find the
        // file, which is why its text must not come back.
        const std::string here = site.htmlDir.substr(1);  // the HTML directory, seen from the root
        const std::vector<std::string> paths = {"/etc/hostname", "/" + here + "/index.html", "/tmp/", "/index.html", "/"};
        for (const std::string& path : paths) {
            SCOPED_TRACE(path);
            HttpResponse response = server.Get(path);
            EXPECT_EQ(response.status, 500) << response.statusLine;
            EXPECT_EQ(response.body.find("not to be served"), std::string::npos);
        }
        EXPECT_TRUE(server.WaitForLog("HTTP path not found?!  \"" + htmlDir + "\"")) << site.ReadEventLog();
        EXPECT_EQ(server.Stop(), 0);
    }
}

TEST(ResolutionSetup, DefaultDocumentThatIsAProgramRunsWithItsName) {
    TestSite site;
    site.WriteHtml("start.exe", kEnvironmentScript, 0755);
    // This test writes no index.html, so the choice falls on the second name. The list is split at
    // a comma here and at a semicolon in the fixture.
    site.SetString("WebServer", "DefHtmlFile", "index.html,start.exe");
    TestServer server(site);
    ASSERT_TRUE(server.Start()) << server.Output();
    HttpResponse response = Exchange(server, "GET", "/");
    EXPECT_EQ(response.status, 200) << response.raw;
    // The request was for /, yet the program sees its own name as if it had been asked for
    // directly, with no path info.
    EXPECT_NE(response.body.find("SCRIPT_NAME=[/start.exe]"), std::string::npos) << response.body;
    EXPECT_NE(response.body.find("PATH_INFO=[]"), std::string::npos) << response.body;
}

}  // namespace
