// CGI programs behind the real korvane binary: the environment they see,
// how their output becomes the response, and what is left afterwards.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/entries.h"
#include "support/test_server.h"
#include "support/test_site.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;

namespace {

// Splits at LF alone, so a CR stays at the end of its line. A final LF adds no empty line, and
// empty text gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The header names of a response head, in order, without the status line.
std::vector<std::string> HeaderNames(const std::string& head) {
    std::vector<std::string> names;
    for (const std::string& line : Lines(head)) {
        size_t colon = line.find(':');
        // The status line is left out by its prefix, since its text may hold a colon too. The
        // blank line that ends the head has no colon and drops out by itself.
        if (colon != std::string::npos && line.rfind("HTTP/", 0) != 0) names.push_back(line.substr(0, colon));
    }
    return names;
}

// Gives 0 when the directory cannot be opened, which is why the caller first checks for a count
// above 0. With the error code, a process that ends during the walk stops the loop instead of
// throwing.
int CountFds(pid_t pid) {
    int count = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != fs::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

// Processes whose parent is pid.
std::vector<pid_t> Children(pid_t pid) {
    // A child that has ended but was not waited for still has its entry in /proc, so it is counted
    // here until the server reaps it.
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        // Only the entries of processes have names made of digits alone.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The second field is the program's name in parentheses and may itself hold spaces or ")".
        // Counting from the last ")" is what keeps the fields in place: "12 (a) b) S 7" gives
        // state S and parent 7.
        size_t close = text.rfind(')');
        // A process that ended after the listing leaves nothing to read and is skipped.
        if (close == std::string::npos) continue;
        char state;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid)
            children.push_back(std::stoi(name));
    }
    return children;
}

// Copied to the site under the same names; a test that requests a further example needs it listed
// here.
const char* kPrograms[] = {"hello.exe",       "chello.exe",   "env.exe",    "echo.exe",  "form.exe",
                           "status404.exe",   "location.exe", "status_text.exe", "dropped.exe",
                           "location_status.exe", "lfonly.exe", "silent.exe", "big.exe", "x.bat.exe"};

// All tests of the suite share one site and one server, because programs and files are costly to
// set up for each. What a test changes in the hive must therefore be put back, and files that
// programs write stay for the tests after it.
class CgiServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The batch-file rule falls back to /bin/sh only without COMSPEC.
        unsetenv("COMSPEC");
        site = new TestSite("korvane");
        for (const char* program : kPrograms) site->CopyIntoHtml(ExamplePath(program), program);
        // The upper-case name lets a test show that the extension is recognised in either case.
        site->CopyIntoHtml(ExamplePath("hello.bat"), "HELLO.BAT");
        // Mode 0644 has no execute bit, so each request for this program fails at its start.
        site->WriteHtml("plain.exe", "#!/bin/sh\necho never\n", 0644);
        // Programs run in their own directory, so the relative ran.txt appears in the HTML
        // directory and tells whether the program ran.
        site->WriteHtml("trace.exe",
                        "#!/bin/sh\necho ran >> ran.txt\nprintf 'Content-Type: text/plain\\r\\n\\r\\nran\\n'\n", 0755);
        // Two header lines and no blank line: the header block never ends.
        site->WriteHtml("unended.exe", "#!/bin/sh\nprintf 'Content-Type: text/plain\\nX-More: 1\\n'\n", 0755);
        // Python's print() ends its lines in LF, as most programs here do.
        site->WriteHtml("print.exe",
                        "#!/usr/bin/python3\nprint('Content-Type: text/plain')\nprint('X-Lang: python')\n"
                        "print()\nprint('printed')\n",
                        0755);
        site->WriteHtml("mixed.exe", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\nX-Lf: 1\\n\\r\\nmixed\\n'\n",
                        0755);
        // Writes 20 MiB, then says whether all of it could be written.
        site->WriteHtml("long.exe",
                        "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                        "if head -c 20971520 /dev/zero; then echo whole > long.txt; else echo cut > long.txt; fi\n",
                        0755);
        server = new TestServer(*site);
        // The server hands its own environment on, so every program of this suite sees this
        // PATH_INFO, also in requests that have no extra path.
        server->environment = {"PATH_INFO=/inherited"};
        ASSERT_TRUE(server->Start()) << server->Output();
    }
    // The server goes first, as it works on the site's files.
    static void TearDownTestSuite() {
        delete server;
        delete site;
        server = nullptr;
        site = nullptr;
    }
    void SetUp() override { ASSERT_NE(server, nullptr); }

    // The path in the request must lead to env.exe. Its body has one NAME=value on each line, and
    // the order is kept, which the test of the inherited variable relies on. A wrong status is
    // reported, but the lines are returned all the same.
    std::vector<std::string> Environment(const std::string& request) {
        HttpResponse response = server->Request(request);
        EXPECT_EQ(response.status, 200) << response.raw;
        return Lines(response.body);
    }

    static TestSite* site;
    static TestServer* server;
};

TestSite* CgiServerTest::site = nullptr;
TestServer* CgiServerTest::server = nullptr;

TEST_F(CgiServerTest, GetCarriesTheCgiVariablesAndNoContentLength) {
    // The Content-Length announces 7 bytes that are never sent, so an answer also shows that a GET
    // does not wait for them. Header names become upper case with underscores: x-my-header arrives
    // as HTTP_X_MY_HEADER.
    auto env = Environment(
        "GET /env.exe HTTP/1.0\r\nUser-Agent: tester/1.0\r\nx-my-header: mine\r\nContent-Length: 7\r\n"
        "Proxy: http://x\r\n\r\n");
    // Without a query the variable is still set, to an empty value.
    EXPECT_TRUE(Has(env, "QUERY_STRING="));
    EXPECT_TRUE(Has(env, "REQUEST_METHOD=GET"));
    EXPECT_TRUE(Has(env, "SCRIPT_NAME=/env.exe"));
    EXPECT_TRUE(Has(env, "GATEWAY_INTERFACE=CGI/1.0"));
    EXPECT_TRUE(Has(env, "SERVER_PROTOCOL=HTTP/1.0"));
    EXPECT_TRUE(Has(env, "SERVER_SOFTWARE=Korvane/2.0.6a"));
    EXPECT_TRUE(Has(env, "REMOTE_ADDR=127.0.0.1"));
    EXPECT_TRUE(Has(env, "HTTP_USER_AGENT=tester/1.0"));
    EXPECT_TRUE(Has(env, "HTTP_X_MY_HEADER=mine"));
    // These must be missing, not just empty. HTTP_PROXY matters most: many HTTP libraries take it
    // as the proxy to use, so a client's Proxy header could redirect a program's own requests.
    for (const char* name : {"CONTENT_LENGTH", "CONTENT_TYPE", "HTTP_CONTENT_LENGTH", "HTTP_CONTENT_TYPE",
                             "HTTP_PROXY", "AUTH_TYPE", "REMOTE_USER", "PATH_TRANSLATED"})
        EXPECT_FALSE(HasName(env, name)) << name;
}

TEST_F(CgiServerTest, PostCarriesTheContentHeadersOnlyAsTheirOwnVariables) {
    auto env = Environment(
        "POST /env.exe?a=1&b=%41 HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 3\r\n\r\nx=1");
    EXPECT_TRUE(Has(env, "CONTENT_LENGTH=3"));
    EXPECT_TRUE(Has(env, "CONTENT_TYPE=application/x-www-form-urlencoded"));
    // The query is passed on as it was sent: %41 does not become A.
    EXPECT_TRUE(Has(env, "QUERY_STRING=a=1&b=%41"));
    EXPECT_TRUE(Has(env, "REQUEST_METHOD=POST"));
    EXPECT_FALSE(HasName(env, "HTTP_CONTENT_LENGTH"));
    EXPECT_FALSE(HasName(env, "HTTP_CONTENT_TYPE"));
}

// SERVER_NAME and SERVER_PORT come from the Host header. One without a port means 80, not the port
// the server listens on; without the header, the connection's own address and port are used.
// SERVER_ADDR does not follow the header in any of the three cases.
TEST_F(CgiServerTest, ServerAddressFollowsTheHostHeader) {
    const std::string port = std::to_string(server->port);
    struct Case {
        const char* hostLine;
        std::string name, serverPort;
    };
    const Case cases[] = {
        {"Host: www.example.test:81\r\n", "www.example.test", "81"},
        {"Host: www.example.test\r\n", "www.example.test", "80"},
        {"", "127.0.0.1", port},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.hostLine);
        auto env = Environment(std::string("GET /env.exe HTTP/1.0\r\n") + test.hostLine + "\r\n");
        EXPECT_TRUE(Has(env, "SERVER_NAME=" + test.name));
        EXPECT_TRUE(Has(env, "SERVER_ADDR=127.0.0.1"));
        EXPECT_TRUE(Has(env, "SERVER_PORT=" + test.serverPort));
    }
}

// Both PATH_INFO entries reach the program, neither replacing the other, and the comparison of the
// two positions fixes their order. The path splits after the program: /env.exe/extra/path gives
// SCRIPT_NAME /env.exe and PATH_INFO /extra/path.
TEST_F(CgiServerTest, InheritedVariableComesBeforeTheRequestsOwn) {
    auto env = Environment("GET /env.exe/extra/path HTTP/1.0\r\n\r\n");
    auto inherited = std::find(env.begin(), env.end(), "PATH_INFO=/inherited");
    auto own = std::find(env.begin(), env.end(), "PATH_INFO=/extra/path");
    ASSERT_NE(inherited, env.end());
    ASSERT_NE(own, env.end());
    EXPECT_LT(inherited, own);
    EXPECT_TRUE(Has(env, "SCRIPT_NAME=/env.exe"));
}

TEST_F(CgiServerTest, AuthenticationDecidesBetweenRemoteUserAndHttpAuthorization) {
    const std::string request = "GET /env.exe HTTP/1.0\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n";
    // No credentials configured: the header is the program's to read.
    auto env = Environment(request);
    EXPECT_TRUE(Has(env, "HTTP_AUTHORIZATION=Basic YWxpY2U6c2VjcmV0"));
    EXPECT_FALSE(HasName(env, "AUTH_TYPE"));
    EXPECT_FALSE(HasName(env, "REMOTE_USER"));

    // Now the server does the authentication and keeps the header from the program. The exempt
    // client is named localhost, whatever its header says.
    site->SetString("WebServer", "Auth", "-alice:secret");
    env = Environment(request);  // the trusted local client
    EXPECT_TRUE(Has(env, "AUTH_TYPE=Basic"));
    EXPECT_TRUE(Has(env, "REMOTE_USER=localhost"));
    EXPECT_FALSE(HasName(env, "HTTP_AUTHORIZATION"));

    // With the exemption off, the same header is checked, and REMOTE_USER is the name it proved.
    // The request without a header below gets 401.
    site->SetDword("WebServer", "LocalAuth", 1);
    env = Environment(request);
    EXPECT_TRUE(Has(env, "AUTH_TYPE=Basic"));
    EXPECT_TRUE(Has(env, "REMOTE_USER=alice"));
    EXPECT_FALSE(HasName(env, "HTTP_AUTHORIZATION"));
    EXPECT_EQ(server->Get("/env.exe").status, 401);

    // The server is shared, so the tests after this one need the settings back. Only EXPECT checks
    // stand above: a failed ASSERT would return early and skip these two lines.
    site->SetString("WebServer", "Auth", "");
    site->SetDword("WebServer", "LocalAuth", 0);
}

TEST_F(CgiServerTest, HeaderValueWithNulIsRefusedBeforeAnyProgramRuns) {
    const std::string ranFile = site->htmlDir + "/ran.txt";
    std::string injected = "GET /trace.exe HTTP/1.0\r\nX-A: a";
    // Added by itself, because a NUL inside the literal would end the text there. In an
    // environment, NUL ends an entry, so a value let through could turn into two: HTTP_X_A=a and
    // LD_PRELOAD=/tmp/x.so.
    injected += '\0';
    injected += "LD_PRELOAD=/tmp/x.so\r\n\r\n";
    HttpResponse refused = server->Request(injected);
    EXPECT_EQ(refused.status, 400) << refused.raw;
    // This holds only as long as no other test of the suite requests trace.exe. The clean request
    // below proves that the file would have appeared had the program run.
    EXPECT_FALSE(fs::exists(ranFile));
    // The same program does run for a clean request.
    EXPECT_EQ(server->Get("/trace.exe").status, 200);
    EXPECT_TRUE(fs::exists(ranFile));
}

// The server's own four headers come first and the program's follow. Without a status from the
// program the answer is 200.
TEST_F(CgiServerTest, PlainOutputGivesA200HeadInItsOrder) {
    for (const char* program : {"/hello.exe", "/chello.exe"}) {
        SCOPED_TRACE(program);
        HttpResponse response = server->Get(program);
        EXPECT_EQ(response.statusLine, "HTTP/1.0 200 OK");
        EXPECT_EQ(HeaderNames(response.head),
                  (std::vector<std::string>{"Server", "Date", "MIME-Version", "Connection", "Content-Type"}));
        EXPECT_EQ(response.Header("Server"), "Korvane/2.0.6a");
        EXPECT_EQ(response.Header("Connection"), "close");
        EXPECT_EQ(response.Header("Content-Type"), "text/html");
        EXPECT_NE(response.body.find("<h1>Hello from"), std::string::npos) << response.raw;
    }
}

// A Location alone makes the answer a 302, while a status given with it wins, as in the 301. A
// status without a number is put behind HTTP/1.0 as it stands. An empty location in the table
// expects no such header.
TEST_F(CgiServerTest, StatusAndLocationLinesShapeTheHead) {
    struct Case {
        const char* path;
        const char* statusLine;
        std::vector<std::string> names;
        const char* location;
    };
    const Case cases[] = {
        {"/status404.exe", "HTTP/1.0 404 Not Found",
         {"Server", "Date", "MIME-Version", "Connection", "Content-Type", "X-Order"}, ""},
        {"/location.exe", "HTTP/1.0 302 Moved Temporarily",
         {"Server", "Date", "MIME-Version", "Connection", "Location"}, "http://127.0.0.1/elsewhere.html"},
        {"/location_status.exe", "HTTP/1.0 301 Moved Permanently",
         {"Server", "Date", "MIME-Version", "Connection", "Location"}, "/moved.html"},
        {"/status_text.exe", "HTTP/1.0 Fine Thanks",
         {"Server", "Date", "MIME-Version", "Connection", "Content-Type"}, ""},
        {"/dropped.exe", "HTTP/1.0 200 OK",
         {"Server", "Date", "MIME-Version", "Connection", "Content-Type", "X-Kept"}, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.path);
        HttpResponse response = server->Get(test.path);
        EXPECT_EQ(response.statusLine, test.statusLine);
        EXPECT_EQ(HeaderNames(response.head), test.names);
        EXPECT_EQ(response.Header("Location"), test.location);
    }
    EXPECT_EQ(server->Get("/dropped.exe").Header("X-Kept"), "yes");
}

TEST_F(CgiServerTest, StatusWithoutDigitsLeavesNoAccessLogLine) {
    ASSERT_EQ(server->Get("/status_text.exe").statusLine, "HTTP/1.0 Fine Thanks");
    // The query makes this log line unique: other tests on the shared server may have requested
    // the same program without it.
    ASSERT_EQ(server->Get("/status404.exe?marker").status, 404);
    // The later request is in the log, so the earlier one would be too.
    ASSERT_TRUE(WaitUntil([] { return site->ReadAccessLog().find("/status404.exe?marker") != std::string::npos; }))
        << site->ReadAccessLog();
    std::string log = site->ReadAccessLog();
    EXPECT_NE(log.find("\"GET /status404.exe?marker HTTP/1.0\" 404"), std::string::npos) << log;
    EXPECT_EQ(log.find("status_text.exe"), std::string::npos) << log;
}

// The client gets no byte at all, so not even a 500.
TEST_F(CgiServerTest, OutputWithoutACompleteHeaderBlockGetsNoResponse) {
    for (const char* program : {"/unended.exe", "/silent.exe"}) {
        SCOPED_TRACE(program);
        HttpResponse response = server->Get(program);
        EXPECT_TRUE(response.raw.empty()) << response.raw;
    }
}

// On this system a program's lines may end in LF alone: the head still goes
// to the client with CR LF.
TEST_F(CgiServerTest, HeaderLinesMayEndInLfAlone) {
    struct Case {
        const char* path;
        const char* header;
        const char* value;
        const char* body;
    };
    const Case cases[] = {
        {"/lfonly.exe", "Content-Type", "text/plain", "body\n"},
        {"/print.exe", "X-Lang", "python", "printed\n"},
        {"/mixed.exe", "X-Lf", "1", "mixed\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.path);
        HttpResponse response = server->Get(test.path);
        EXPECT_EQ(response.statusLine, "HTTP/1.0 200 OK") << response.raw;
        EXPECT_EQ(response.Header("Content-Type"), "text/plain");
        EXPECT_EQ(response.Header(test.header), test.value);
        EXPECT_EQ(response.body, test.body);
        // Every line of the head ends in CR LF.
        EXPECT_EQ(response.head.find("\r\n\r\n"), response.head.size() - 4) << response.head;
        for (size_t at = response.head.find('\n'); at != std::string::npos; at = response.head.find('\n', at + 1))
            EXPECT_EQ(response.head[at - 1], '\r') << response.head;
    }
}

// HEAD reads a long program's output to its end, as a GET whose client
// reads does, instead of cutting the program off.
TEST_F(CgiServerTest, HeadLetsALongWriterFinish) {
    // The program writes its verdict only after its 20 MiB, far more than a pipe holds. If the
    // server closed the pipe early, head would fail and the file would say "cut"; if it merely
    // stopped reading, the file would never appear.
    const std::string verdict = site->htmlDir + "/long.txt";
    fs::remove(verdict);
    HttpResponse response = server->Request("HEAD /long.exe HTTP/1.0\r\n\r\n", 60000);
    EXPECT_EQ(response.statusLine, "HTTP/1.0 200 OK") << response.raw;
    EXPECT_TRUE(response.body.empty());
    // The response may be complete before the program is. Two waits are needed, since the shell
    // creates the file before echo fills it, and a read in between would find it empty.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(verdict); })) << "the program did not end";
    EXPECT_TRUE(WaitUntil([&] { return ReadFileText(verdict) == "whole\n"; })) << ReadFileText(verdict);
}

TEST_F(CgiServerTest, HeadSendsTheHeadAlone) {
    HttpResponse response = server->Request("HEAD /big.exe HTTP/1.0\r\n\r\n");
    EXPECT_EQ(response.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(response.Header("Content-Type"), "text/plain");
    EXPECT_TRUE(response.body.empty()) << response.body.size() << " body bytes";
    // The same program under GET shows that there was a body to leave out: 1 MiB and the five
    // bytes of "\nend\n", 1048581 in all. The end marker shows that the tail was not lost.
    HttpResponse full = server->Get("/big.exe");
    EXPECT_EQ(full.body.size(), (size_t{1} << 20) + 5);
    EXPECT_EQ(full.body.substr(full.body.size() - 5), "\nend\n");
}

// The values are decoded first and then escaped for HTML: %3Cb%3E becomes <b> and is shown as
// &lt;b&gt;, and "+%26+" becomes " & " and is shown as " &amp; ". Otherwise the posted tag would
// act as markup in the page.
TEST_F(CgiServerTest, PostedFormIsShownEscaped) {
    const std::string body = "name=%3Cb%3EAnn%3C%2Fb%3E&city=Oslo+%26+Bergen";
    HttpResponse response = server->Request("POST /form.exe HTTP/1.0\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(response.status, 200) << response.raw;
    EXPECT_NE(response.body.find("<th>name</th><td>&lt;b&gt;Ann&lt;/b&gt;</td>"), std::string::npos)
        << response.body;
    EXPECT_NE(response.body.find("<th>city</th><td>Oslo &amp; Bergen</td>"), std::string::npos) << response.body;
    EXPECT_NE(response.body.find("<p>Method: POST</p>"), std::string::npos);
}

TEST_F(CgiServerTest, LargePostFromCurlArrivesByteForByte) {
    std::string body(1 << 20, '\0');
    // The bytes include NUL, CR and LF. The second term shifts the pattern so that it does not
    // repeat every 256 bytes: offset 0 holds 0, but offset 256 holds (1792 + 1) & 0xFF = 1. A
    // block that is lost or out of place therefore shows.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    const std::string input = site->root + "/upload.bin", output = site->root + "/download.bin";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before curl reads it.
    std::ofstream(input, std::ios::binary) << body;
    // --data-binary sends the file unchanged, where plain -d would strip its line ends.
    std::string command = "curl -s -S --max-time 60 -H 'Content-Type: application/octet-stream' --data-binary @" +
                          input + " -o " + output + " http://127.0.0.1:" + std::to_string(server->port) +
                          "/echo.exe";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Compared inside EXPECT_TRUE so that a failure prints a size and not two bodies of 1 MiB.
    EXPECT_TRUE(ReadFileText(output) == body) << ReadFileText(output).size() << " bytes back";
    EXPECT_TRUE(fs::is_empty(site->tempDir));
}

// The extension alone decides: .BAT goes through the shell, while x.bat.exe has .bat only in the
// middle of its name and is started itself.
TEST_F(CgiServerTest, BatchFilesRunThroughTheInterpreterOnlyByTheirExtension) {
    HttpResponse batch = server->Get("/HELLO.BAT");
    EXPECT_EQ(batch.status, 200) << batch.raw;
    EXPECT_EQ(batch.body, "batch file HELLO.BAT\n");
    HttpResponse direct = server->Get("/x.bat.exe");
    EXPECT_EQ(direct.body, "program x.bat.exe started directly\n");
}

TEST_F(CgiServerTest, InputFileIsGoneAfterEveryRunAlsoAFailedStart) {
    HttpResponse echoed = server->Request("POST /echo.exe HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(echoed.body, "hello");
    // The body has to be stored before the program is started, and this start fails for want of
    // the execute bit, so the file must be removed on that path too.
    HttpResponse failed = server->Request("POST /plain.exe HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(failed.status, 500) << failed.raw;
    EXPECT_TRUE(fs::is_empty(site->tempDir));
}

TEST_F(CgiServerTest, FiftyRequestsAtOnceLeaveNoChildAndNoDescriptor) {
    ASSERT_EQ(server->Get("/hello.exe").status, 200);  // everything opened lazily is open now
    const int before = CountFds(server->pid);
    ASSERT_GT(before, 0);

    constexpr int kRequests = 50;
    // Sized before the threads start and not resized afterwards: each thread writes just its own
    // element, so no lock is needed.
    std::vector<HttpResponse> responses(kRequests);
    std::vector<std::thread> clients;
    for (int i = 0; i < kRequests; ++i) {
        clients.emplace_back([&, i] {
            // Each body has its own number and length, from no x for request 0 to 4753 for request
            // 49, so an answer that went to the wrong client is noticed.
            std::string body = "request " + std::to_string(i) + " " + std::string(static_cast<size_t>(i) * 97, 'x');
            responses[i] = server->Request("POST /echo.exe?n=" + std::to_string(i) +
                                               " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                                               "\r\n\r\n" + body,
                                           30000);
        });
    }
    for (std::thread& client : clients) client.join();
    for (int i = 0; i < kRequests; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(responses[i].status, 200);
        EXPECT_EQ(responses[i].body,
                  "request " + std::to_string(i) + " " + std::string(static_cast<size_t>(i) * 97, 'x'));
    }
    // Waiting is needed because a client can have its whole answer before the server has reaped
    // the child and closed its descriptors.
    EXPECT_TRUE(WaitUntil([] { return Children(server->pid).empty(); })) << Children(server->pid).size();
    // At most, not exactly: the first count may still include something of the warm-up request
    // that has since been closed.
    EXPECT_TRUE(WaitUntil([&] { return CountFds(server->pid) <= before; }))
        << CountFds(server->pid) << " descriptors, " << before << " before";
    EXPECT_TRUE(fs::is_empty(site->tempDir));
}

// A second server whose COMSPEC names an interpreter of the test's own.
TEST(CgiInterpreter, ComspecRunsBatchFilesAndNothingElse) {
    TestSite site("korvane");
    site.CopyIntoHtml(ExamplePath("hello.bat"), "hello.bat");
    site.CopyIntoHtml(ExamplePath("x.bat.exe"), "x.bat.exe");
    const std::string interpreter = site.root + "/interpreter";
    // Puts a header with the number of its arguments in front of the batch file's own output,
    // which then completes the header block. So the response itself tells whether this interpreter
    // ran and what it was given.
    std::ofstream(interpreter) << "#!/bin/sh\nprintf 'X-Interpreter: %s\\r\\n' \"$#\"\nexec /bin/sh \"$@\"\n";
    fs::permissions(interpreter, fs::perms::owner_all);
    TestServer server(site);
    server.environment = {"COMSPEC=" + interpreter};
    ASSERT_TRUE(server.Start()) << server.Output();

    // A query without "=" is the kind that CGI allows a server to pass as command-line words, so
    // this one would raise the count if it were.
    HttpResponse batch = server.Get("/hello.bat?not+an+argument");
    EXPECT_EQ(batch.Header("X-Interpreter"), "1");  // the file alone, never the query
    EXPECT_EQ(batch.body, "batch file hello.bat\n");
    HttpResponse direct = server.Get("/x.bat.exe");
    EXPECT_EQ(direct.Header("X-Interpreter"), "");
    EXPECT_EQ(direct.body, "program x.bat.exe started directly\n");
}

// An HtmlDir relative to the server's directory (its executable's): the
// programs run as the files are served, and every path they are given is
// absolute, since they run in their own directory.
TEST(CgiRelativeHtmlDir, ProgramsRunAndAreGivenAbsolutePaths) {
    // hello.bat has to run through the /bin/sh fallback here, and this test cannot count on the
    // fixture having cleared the variable, since it can be run alone.
    unsetenv("COMSPEC");
    TestSite site("korvane");
    site.WriteHtml("index.html", "page\n");
    site.WriteHtml("notes/a.txt", "a\n");
    for (const char* program : {"env.exe", "fds.exe", "hello.bat"}) site.CopyIntoHtml(ExamplePath(program), program);
    const fs::path serverDir = fs::path(KORVANE_BINARY).parent_path();
    const std::string relative = fs::relative(site.htmlDir, serverDir).string();
    // Confirms that the path really is relative and leads out of the server's directory; with an
    // absolute one the test would prove nothing.
    ASSERT_EQ(relative.rfind("..", 0), 0u) << relative;
    site.SetString("Directories", "HtmlDir", relative);
    TestServer server(site);
    ASSERT_TRUE(server.Start()) << server.Output();
    // A process sees its working directory with symbolic links resolved, so the expected path is
    // resolved as well, in case the site lies below a link.
    const std::string htmlDir = fs::canonical(site.htmlDir).string();

    EXPECT_EQ(server.Get("/index.html").body, "page\n");
    // The part after the program is mapped into the HTML directory: /notes/a.txt becomes
    // PATH_TRANSLATED, in absolute form.
    HttpResponse env = server.Get("/env.exe/notes/a.txt");
    ASSERT_EQ(env.status, 200) << env.raw << site.ReadEventLog();
    EXPECT_TRUE(Has(Lines(env.body), "PATH_TRANSLATED=" + htmlDir + "/notes/a.txt")) << env.body;
    HttpResponse fds = server.Get("/fds.exe");
    ASSERT_EQ(fds.status, 200) << fds.raw;
    EXPECT_NE(fds.body.find("\ncwd " + htmlDir + "\n"), std::string::npos) << fds.body;
    HttpResponse batch = server.Get("/hello.bat");
    EXPECT_EQ(batch.status, 200) << batch.raw;
    EXPECT_EQ(batch.body, "batch file hello.bat\n");
}

// A program that cannot start gets its 500 and one error line (level 4: the
// server logs nothing below it here) that names the program and the reason.
TEST(CgiStartFailure, OneErrorLineNamesTheProgramAndTheReason) {
    TestSite site("korvane");
    site.SetDword("WebServer", "LogLevel", 4);
    site.WriteHtml("noexec.exe", "#!/bin/sh\necho never\n", 0644);
    // Executable, but without a #! line. A shell would run such a file as a script of its own; the
    // server has to report it.
    site.WriteHtml("text.exe", "echo never\n", 0755);
    // The script exists and only its interpreter does not. The system gives the same "not found"
    // error for both, so the log line has to say which of them is missing.
    site.WriteHtml("nointerp.exe", "#!/nonexistent/interpreter -x\necho never\n", 0755);
    site.WriteHtml("empty.exe", "", 0755);
    site.CopyIntoHtml(ExamplePath("hello.bat"), "hello.bat");
    TestServer server(site);
    server.environment = {"COMSPEC=/nonexistent/shell"};
    ASSERT_TRUE(server.Start()) << server.Output();

    const std::pair<const char*, const char*> cases[] = {
        {"noexec.exe", "no execute permission"},
        {"text.exe", "neither a #! line nor a known executable format"},
        {"nointerp.exe", "interpreter /nonexistent/interpreter not found"},
        {"empty.exe", "empty file"},
        {"hello.bat", "interpreter /nonexistent/shell: file not found"},
    };
    for (const auto& [program, reason] : cases) {
        SCOPED_TRACE(program);
        EXPECT_EQ(server.Get(std::string("/") + program).status, 500);
        const std::string line = "Could not start CGI " + site.htmlDir + "/" + program + ": " + reason + ".";
        EXPECT_TRUE(server.WaitForLog(line)) << site.ReadEventLog();
        const std::vector<std::string> lines = Lines(site.ReadEventLog());
        // A structured binding cannot be captured by its plain name before C++20, so it is copied
        // into a variable of the lambda.
        auto naming = [program = program](const std::string& l) { return l.find(program) != std::string::npos; };
        // Counts the lines that name the program at all, so a second message about the same
        // failure is caught even if it is worded differently.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), naming), 1)
            << site.ReadEventLog();
    }
    // Shows that the log level took effect; otherwise the counts above would not be about error
    // lines alone.
    EXPECT_EQ(site.ReadEventLog().find("Requested CGI"), std::string::npos);
}

}  // namespace
