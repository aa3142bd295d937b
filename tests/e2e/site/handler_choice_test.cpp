// The request driver's choice of responder, against the real server: static
// files, CGI programs and extensions in the top directory, the method rules
// for programs and the strict Content-Length of a POST.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/test_server.h"
#include "support/test_site.h"

namespace {

// Sends requests to one server shared by the suite and checks the answers in up to three places:
// the response, the event log and the access log. The shell program echoes its method, length and
// body, so a response shows what reached it. One test runs a table of requests; the other two pin
// down how the logs count bytes, how the lines of one connection belong together and what a
// connection without a request leaves behind. The logs grow from test to test, so lookups in the
// access log rely on unique query strings or on the part added since a noted size.
const char kProgram[] =
    "#!/bin/sh\n"
    "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
    "printf 'method=%s length=%s body=' \"$REQUEST_METHOD\" \"$CONTENT_LENGTH\"\n"
    "head -c \"${CONTENT_LENGTH:-0}\"\n";

// One site and one server serve all tests here. The server is built from the site, so the site is
// made first and deleted last.
class HandlerChoice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site = new TestSite();
        site->InstallMimeTypes();
        site->WriteHtml("index.html", "static page");
        site->WriteHtml("prog.exe", kProgram, 0755);
        // The last extension decides: this one is expected to run as a CGI program although .dll
        // stands in its name.
        site->WriteHtml("prog.dll.exe", kProgram, 0755);
        site->CopyIntoHtml(ExamplePath("hello.dll"), "HELLO.DLL");
        server = new TestServer(*site);
        // A failed start is recorded here without ending the run; SetUp then finds the server not
        // running and skips each test.
        if (!server->Start()) ADD_FAILURE() << server->Output();
    }
    static void TearDownTestSuite() {
        delete server;
        delete site;
        server = nullptr;
        site = nullptr;
    }
    void SetUp() override {
        if (server == nullptr || !server->Running()) GTEST_SKIP() << "server did not start";
    }

    // The status and byte count of the access-log line of requestLine; false
    // when none appeared in time.
    static bool AccessEntry(const std::string& requestLine, int& status, long& bytes) {
        // The key ends behind the closing quote and one space, so the status starts exactly at at
        // + key.size(). The first match wins, which is why a request line must not be used twice.
        const std::string key = "\"" + requestLine + "\" ";
        // 100 rounds of 50 ms wait about 5 s. A line that is found but lacks the two numbers
        // returns false at once, without another round.
        for (int i = 0; i < 100; ++i) {
            const std::string log = site->ReadAccessLog();
            const size_t at = log.find(key);
            if (at != std::string::npos) {
                return std::sscanf(log.c_str() + at + key.size(), "%d %ld", &status, &bytes) == 2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    static TestSite* site;
    static TestServer* server;
};

TestSite* HandlerChoice::site = nullptr;
TestServer* HandlerChoice::server = nullptr;

// An empty bodyHolds is found in any body and so checks nothing; an empty logged skips the event
// log. Any other logged needs a %, because the test replaces the first one and replace() throws
// when there is none.
struct ChoiceCase {
    std::string requestLine;  // a unique query keeps the access-log lines apart
    std::string headers;
    std::string body;
    int status;
    std::string bodyHolds;
    std::string logged;  // "Requested ..." line, with the HTML directory in front of the name
};

TEST_F(HandlerChoice, ResponderAndMethodRules) {
    // Repeated Content-Length headers pass when they agree as numbers (005 and 5 in c6) and are
    // refused when they differ (5 and 3 in c16). The value in c15 is 2^32 + 5: cut to 32 bits it
    // would be 5 and fit the body, so the 400 shows that the overflow is noticed. Method names
    // keep their case, hence 501 for get in c9.
    const ChoiceCase cases[] = {
        {"GET /index.html?c1 HTTP/1.0", "", "", 200, "static page", "Requested file: %/index.html"},
        {"POST /index.html?c2 HTTP/1.0", "Content-Length: 2\r\n", "ab", 405, "Bad Request",
         "Requested file: %/index.html"},
        {"GET /prog.exe?c3 HTTP/1.0", "", "", 200, "method=GET length= body=", "Requested CGI: %/prog.exe"},
        {"HEAD /prog.exe?c4 HTTP/1.0", "", "", 200, "", "Requested CGI: %/prog.exe"},
        {"POST /prog.exe?c5 HTTP/1.0", "Content-Length: 5\r\n", "hello", 200, "method=POST length=5 body=hello",
         "Requested CGI: %/prog.exe"},
        {"POST /prog.exe?c6 HTTP/1.0", "content-length: 005\r\nContent-Length: 5\r\n", "hello", 200,
         "body=hello", "Requested CGI: %/prog.exe"},
        {"POST /prog.exe?c7 HTTP/1.0", "", "", 411, "Length Required", ""},
        {"PUT /prog.exe?c8 HTTP/1.0", "Content-Length: 1\r\n", "x", 501, "Not Implemented", ""},
        {"get /prog.exe?c9 HTTP/1.0", "", "", 501, "Not Implemented", ""},
        {"GET /HELLO.DLL?c10 HTTP/1.0", "", "", 200, "Hello from an extension", "Requested ISAPI DLL: %/HELLO.DLL"},
        {"GET /prog.dll.exe?c11 HTTP/1.0", "", "", 200, "method=GET", "Requested CGI: %/prog.dll.exe"},
        // A Content-Length that is not a plain decimal number in range.
        {"POST /prog.exe?c12 HTTP/1.0", "Content-Length: +5\r\n", "hello", 400, "Bad Request", ""},
        {"POST /prog.exe?c13 HTTP/1.0", "Content-Length: 5abc\r\n", "hello", 400, "Bad Request", ""},
        {"POST /prog.exe?c14 HTTP/1.0", "Content-Length: -1\r\n", "", 400, "Bad Request", ""},
        {"POST /prog.exe?c15 HTTP/1.0", "Content-Length: 4294967301\r\n", "hello", 400, "Bad Request", ""},
        {"POST /prog.exe?c16 HTTP/1.0", "Content-Length: 5\r\nContent-Length: 3\r\n", "hello", 400, "Bad Request",
         ""},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.requestLine);
        // The headers bring their own line ends, so an empty string leaves just the blank line
        // that ends the head.
        const HttpResponse response = server->Request(c.requestLine + "\r\n" + c.headers + "\r\n" + c.body);
        EXPECT_EQ(response.status, c.status) << response.raw;
        EXPECT_NE(response.body.find(c.bodyHolds), std::string::npos) << response.raw;
        if (c.status == 405) {
            EXPECT_EQ(response.statusLine, "HTTP/1.0 405 Bad Request");
        }
        if (!c.logged.empty()) {
            std::string line = c.logged;
            line.replace(line.find('%'), 1, site->htmlDir);
            EXPECT_TRUE(server->WaitForLog(line)) << site->ReadEventLog();
        }
        int status = 0;
        long bytes = -1;
        ASSERT_TRUE(AccessEntry(c.requestLine, status, bytes)) << site->ReadAccessLog();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(bytes, static_cast<long>(response.body.size()));  // body bytes only
    }
}

// The event log counts head and body, the access log the body alone, so one answer is compared
// with raw.size() there and body.size() here. A 404 counts as unsuccessful even though its error
// page was sent.
TEST_F(HandlerChoice, CompletionMessagesCountTheHeadersTooAndCarryTheSerial) {
    const HttpResponse ok = server->Request("GET /index.html?m1 HTTP/1.0\r\n\r\n");
    ASSERT_EQ(ok.status, 200);
    EXPECT_TRUE(server->WaitForLog("] Connection completed successfully, " + std::to_string(ok.raw.size()) +
                                   " bytes transferred."))
        << site->ReadEventLog();
    const HttpResponse missing = server->Request("GET /missing.html?m2 HTTP/1.0\r\n\r\n");
    ASSERT_EQ(missing.status, 404);
    EXPECT_TRUE(server->WaitForLog("] Connection completed unsuccessfully, " + std::to_string(missing.raw.size()) +
                                   " bytes transferred."))
        << site->ReadEventLog();

    // The lines of one connection carry one serial number, from the
    // accept to the completion.
    const std::string log = site->ReadEventLog();
    const size_t url = log.find("] Requested URL: /missing.html");
    ASSERT_NE(url, std::string::npos) << log;
    // Cuts out the serial with its brackets and the space behind them: in "[17] Requested URL" the
    // bracket is at 0 and the match at 3, so 3 - 0 + 2 = 5 characters give "[17] ".
    const size_t open = log.rfind('[', url);
    const std::string prefix = log.substr(open, url - open + 2);
    EXPECT_NE(log.find(prefix + "Connection accepted from 127.0.0.1."), std::string::npos) << prefix << "\n" << log;
    EXPECT_NE(log.find(prefix + "Connection completed unsuccessfully"), std::string::npos) << prefix << "\n" << log;

    int status = 0;
    long bytes = -1;
    ASSERT_TRUE(AccessEntry("GET /missing.html?m2 HTTP/1.0", status, bytes));
    EXPECT_EQ(status, 404);
    EXPECT_EQ(bytes, static_cast<long>(missing.body.size()));
}

TEST_F(HandlerChoice, SilentConnectionLeavesNoAccessLogRecord) {
    // A connection that closes without sending a byte: its error page goes
    // nowhere and no access-log record is written.
    const size_t before = site->ReadAccessLog().size();
    int fd = server->Connect();
    ASSERT_GE(fd, 0);
    ::shutdown(fd, SHUT_WR);
    // Reads until the server closes, so the next request goes out after this connection has ended.
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    ::close(fd);
    const HttpResponse after = server->Request("GET /index.html?s1 HTTP/1.0\r\n\r\n");
    ASSERT_EQ(after.status, 200);
    int status = 0;
    long bytes = 0;
    // This request is a marker: its record shows that the log has moved on past the silent
    // connection.
    ASSERT_TRUE(AccessEntry("GET /index.html?s1 HTTP/1.0", status, bytes));
    const std::string added = site->ReadAccessLog().substr(before);
    // A record with an empty request line would show as two quotes and a space.
    EXPECT_EQ(added.find("\"\" "), std::string::npos) << added;
    EXPECT_NE(site->ReadEventLog().find("Winsock receive error: 0."), std::string::npos);
}

}  // namespace
