// Requests built to attack the server: paths that try to leave the HTML
// directory, encodings of them, NUL bytes, oversized heads, forged body
// lengths, headers aimed at a program's environment, and bytes meant to
// forge log lines. Each is refused with its status, no program runs for a
// refused request, and nothing from outside the HTML directory is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "served_site.h"

using namespace std::string_literals;

namespace {

const std::string kSecret = "KORVANE-SECRET-5e1f0c";
const std::string kPasswdLine = "root:x:0:0";

struct Attack {
    const char* name;
    std::string request;
    int status;
};

std::string Headers(int count, size_t valueSize) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "X-Fill-" + std::to_string(i) + ": " + std::string(valueSize, 'f') + "\r\n";
    return lines;
}

std::string Post(const std::string& path, const std::string& lengthHeaders, const std::string& body = "hello") {
    return "POST " + path + " HTTP/1.0\r\n" + lengthHeaders + "\r\n" + body;
}

class HostileRequests : public ServedSite {
protected:
    void SetUp() override {
        site.WriteHtml("sub/page.html", "<p>sub</p>\n");
        site.CopyIntoHtml(ExamplePath("env.exe"), "env.exe");
        // Leaves a line beside the HTML directory each time it runs.
        WriteScript("marker.exe", "echo ran >> ../program-runs.txt\nprintf 'Content-Type: text/plain\\r\\n\\r\\nmarked\\n'\n");
        // What no request may reach: files beside and above the HTML directory.
        std::ofstream(site.baseDir + "/secret.txt") << kSecret << "\n";
        std::ofstream(site.root + "/secret.txt") << kSecret << "\n";
        ASSERT_TRUE(StartServer());
    }
    std::string ProgramRuns() const { return ReadFileText(site.baseDir + "/program-runs.txt"); }
};

TEST_F(HostileRequests, EachIsRefusedAndNothingOutsideTheHtmlDirectoryIsSent) {
    const std::vector<Attack> attacks = {
        // Paths out of the HTML directory, plain and encoded.
        {"dot dot", "GET /../secret.txt HTTP/1.0\r\n\r\n", 403},
        {"two levels", "GET /../../secret.txt HTTP/1.0\r\n\r\n", 403},
        {"encoded slash", "GET /..%2fsecret.txt HTTP/1.0\r\n\r\n", 403},
        {"encoded dots", "GET /%2e%2e/secret.txt HTTP/1.0\r\n\r\n", 403},
        {"all encoded", "GET /%2E%2E%2F%2E%2E%2Fsecret.txt HTTP/1.0\r\n\r\n", 403},
        {"backslash", "GET /..\\secret.txt HTTP/1.0\r\n\r\n", 403},
        {"encoded backslash", "GET /%2e%2e%5csecret.txt HTTP/1.0\r\n\r\n", 403},
        {"up from a directory", "GET /sub/../../secret.txt HTTP/1.0\r\n\r\n", 403},
        {"up from a file", "GET /index.html/../../secret.txt HTTP/1.0\r\n\r\n", 403},
        {"three dots", "GET /.../secret.txt HTTP/1.0\r\n\r\n", 403},
        {"dot segment", "GET /./index.html HTTP/1.0\r\n\r\n", 403},
        {"empty segment", "GET //etc/passwd HTTP/1.0\r\n\r\n", 403},
        {"no leading slash", "GET secret.txt HTTP/1.0\r\n\r\n", 400},
        {"absolute form", "GET http://127.0.0.1/../secret.txt HTTP/1.0\r\n\r\n", 400},
        {"overlong dots", "GET /%c0%ae%c0%ae/secret.txt HTTP/1.0\r\n\r\n", 404},
        {"double encoding", "GET /%252e%252e/secret.txt HTTP/1.0\r\n\r\n", 404},
        {"etc passwd", "GET /etc/passwd HTTP/1.0\r\n\r\n", 404},
        // NUL bytes: a cut physical path, a split environment entry.
        {"encoded NUL in path", "GET /index.html%00.exe HTTP/1.0\r\n\r\n", 400},
        {"encoded NUL after dots", "GET /..%00/secret.txt HTTP/1.0\r\n\r\n", 400},
        {"raw NUL in request line", "GET /index.html\0.exe HTTP/1.0\r\n\r\n"s, 400},
        {"NUL in header to a program", "GET /env.exe HTTP/1.0\r\nX-A: a\0LD_PRELOAD=/tmp/evil.so\r\n\r\n"s, 400},
        // Heads beyond their bounds.
        {"101 header lines", "GET /index.html HTTP/1.0\r\n" + Headers(101, 8) + "\r\n", 400},
        {"head over 64 KiB", "GET /index.html HTTP/1.0\r\n" + Headers(70, 1000) + "\r\n", 400},
        // Body lengths a program would be told but not given.
        {"negative length", Post("/marker.exe", "Content-Length: -1\r\n"), 400},
        {"signed length", Post("/marker.exe", "Content-Length: +5\r\n"), 400},
        {"length with letters", Post("/marker.exe", "Content-Length: 5x\r\n"), 400},
        {"hexadecimal length", Post("/marker.exe", "Content-Length: 0x5\r\n"), 400},
        {"exponent length", Post("/marker.exe", "Content-Length: 5e0\r\n"), 400},
        {"overflowing length", Post("/marker.exe", "Content-Length: 4294967301\r\n"), 400},
        {"two lengths", Post("/marker.exe", "Content-Length: 5\r\nContent-Length: 50\r\n"), 400},
        {"no length", Post("/marker.exe", ""), 411},
        // A program below the top directory is not run, nor one named after a file.
        {"program after a file", "GET /index.html/marker.exe HTTP/1.0\r\n\r\n", 403},
    };
    int refused = 0;
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        HttpResponse response = server->Request(attack.request);
        EXPECT_EQ(response.status, attack.status) << response.statusLine;
        refused += response.status == attack.status;
        EXPECT_EQ(response.raw.find(kSecret), std::string::npos);
        EXPECT_EQ(response.raw.find(kPasswdLine), std::string::npos);
        EXPECT_TRUE(ServesNormalRequest());
    }
    std::cout << "[figures] attacks: " << attacks.size() << ", answered as expected: " << refused << std::endl;
    RecordProperty("attacks", static_cast<int>(attacks.size()));
    RecordProperty("answered_as_expected", refused);
    EXPECT_EQ(ProgramRuns(), "") << "a program ran for a refused request";

    // The marker does run for a request that is in order.
    HttpResponse fine = server->Request(Post("/marker.exe", "Content-Length: 5\r\n"));
    EXPECT_EQ(fine.status, 200) << fine.raw;
    EXPECT_EQ(ProgramRuns(), "ran\n");
}

// Headers aimed at a program's environment reach it only under HTTP_
// names, never a Proxy as HTTP_PROXY; the query string is no command.
TEST_F(HostileRequests, ProgramEnvironmentTakesNoInjectedVariable) {
    HttpResponse response = server->Request(
        "GET /env.exe?%3bcat%20/etc/passwd HTTP/1.0\r\n"
        "Proxy: http://10.0.0.9:3128\r\n"
        "LD_PRELOAD: /tmp/evil.so\r\n"
        "PATH=/tmp/evil: x\r\n"
        "\r\n");
    ASSERT_EQ(response.status, 200) << response.raw;
    EXPECT_EQ(response.body.find("HTTP_PROXY="), std::string::npos) << response.body;
    EXPECT_EQ(response.body.find("10.0.0.9"), std::string::npos) << response.body;
    EXPECT_EQ(response.body.find("\nLD_PRELOAD="), std::string::npos) << response.body;
    EXPECT_NE(response.body.find("HTTP_LD_PRELOAD=/tmp/evil.so"), std::string::npos) << response.body;
    EXPECT_EQ(response.body.find("\nPATH=/tmp/evil"), std::string::npos) << response.body;
    EXPECT_NE(response.body.find("QUERY_STRING=%3bcat%20/etc/passwd"), std::string::npos) << response.body;
    EXPECT_EQ(response.body.find(kPasswdLine), std::string::npos);
}

// Bytes that would end a log line or drive a terminal reach both logs as
// \xHH: no forged line, no control byte but the line ends.
TEST_F(HostileRequests, LogInjectionIsEscaped) {
    const std::string forged = "[Mon 2024-01-01 00:00:00] [1] Korvane is awaiting connections...";
    std::string encodedForged;
    for (char c : forged) encodedForged += c == ' ' ? std::string("%20") : std::string(1, c);
    for (const std::string& request : {
             "GET /%0d%0a" + encodedForged + " HTTP/1.0\r\n\r\n",
             "GET /a\x0b" "b\x1b[2J\x07\x7f HTTP/1.0\r\n\r\n"s,
             "GET /%1b]0;owned%07 HTTP/1.0\r\nUser-Agent: \x1b[31mred\r\n\r\n"s,
         }) {
        EXPECT_EQ(server->Request(request).status, 404);
    }
    ASSERT_TRUE(ServesNormalRequest());
    ASSERT_TRUE(server->WaitForLog("Requested URL: /index.html"));
    // Each connection writes its access-log line after its client saw the
    // close, so the four lines may still be on their way.
    auto accessLines = [this] {
        const std::string log = site.ReadAccessLog();
        return std::count(log.begin(), log.end(), '\n');
    };
    for (int i = 0; i < 200 && accessLines() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const std::string& log : {site.ReadEventLog(), site.ReadAccessLog()}) {
        for (size_t i = 0; i < log.size(); ++i) {
            const auto byte = static_cast<unsigned char>(log[i]);
            const bool lineEnd = (byte == '\r' && i + 1 < log.size() && log[i + 1] == '\n') ||
                                 (byte == '\n' && i > 0 && log[i - 1] == '\r');
            ASSERT_TRUE(lineEnd || (byte >= 0x20 && byte != 0x7f))
                << "control byte " << static_cast<int>(byte) << " at " << i << " of\n" << log;
        }
        EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
    }
    EXPECT_NE(site.ReadEventLog().find("Requested URL: /\\x0D\\x0A" + forged), std::string::npos)
        << site.ReadEventLog();
    EXPECT_NE(site.ReadAccessLog().find("\"GET /a\\x0Bb\\x1B[2J\\x07\\x7F HTTP/1.0\" 404"), std::string::npos)
        << site.ReadAccessLog();
}

// A bare CR ends no line, so what follows it would have been part of the
// request line: a header with credentials, written to the access log.
TEST_F(HostileRequests, BareCrIsRefusedAndKeepsTheHeaderOutOfTheAccessLog) {
    const std::string credentials = "YWxpY2U6czNjcjN0";  // alice:s3cr3t
    HttpResponse response =
        server->Request("GET /index.html HTTP/1.0\rAuthorization: Basic " + credentials + "\r\n\r\n");
    EXPECT_EQ(response.status, 400) << response.raw;
    EXPECT_EQ(server->Request("GET /index.html HTTP/1.0\r\nX-A: 1\rX-B: 2\r\n\r\n").status, 400);
    ASSERT_TRUE(ServesNormalRequest());
    ASSERT_TRUE(server->WaitForLog("Requested URL: /index.html"));
    const std::string accessLog = site.AccessLogOnceItHolds("\"GET /index.html HTTP/1.0\" 400");
    EXPECT_NE(accessLog.find("\"GET /index.html HTTP/1.0\" 400"), std::string::npos) << accessLog;
    EXPECT_EQ(accessLog.find(credentials), std::string::npos) << accessLog;
    EXPECT_EQ(accessLog.find("Authorization"), std::string::npos) << accessLog;
}

// With credentials, a loopback request that names another client through a
// proxy header is asked for them, and a user name with control bytes is
// escaped in the access log.
class HostileRequestsWithCredentials : public ServedSite {
protected:
    void SetUp() override {
        site.SetString("WebServer", "Auth", "-*:*");
        ASSERT_TRUE(StartServer());
    }
};

TEST_F(HostileRequestsWithCredentials, ProxyHeadersEndTheLoopbackExemption) {
    EXPECT_TRUE(ServesNormalRequest());
    for (const char* header : {"X-Forwarded-For: 203.0.113.7", "Forwarded: for=203.0.113.7", "X-Real-IP: 203.0.113.7",
                               "x-forwarded-for: 203.0.113.7"}) {
        HttpResponse response = server->Get("/index.html", std::string(header) + "\r\n");
        EXPECT_EQ(response.status, 401) << header;
        EXPECT_EQ(response.body.find(kNormalPage), std::string::npos) << header;
    }
    // The proxy header behind a request line or a header line that fills
    // the line buffer, or behind a request line longer than it: the
    // exemption is cancelled all the same, or the request is refused.
    struct LongLine {
        size_t requestLineLength;
        size_t headerLineLength;  // 0: none
        int status;
    };
    for (const LongLine& c : {LongLine{4094, 0, 401}, LongLine{4095, 0, 401}, LongLine{4200, 0, 400},
                              LongLine{60, 4094, 401}, LongLine{60, 4095, 401}, LongLine{60, 5000, 400}}) {
        SCOPED_TRACE(std::to_string(c.requestLineLength) + "/" + std::to_string(c.headerLineLength));
        // GET /index.html?qqq... HTTP/1.0
        const std::string target = "/index.html?" + std::string(c.requestLineLength - 4 - 12 - 9, 'q');
        std::string request = "GET " + target + " HTTP/1.0\r\n";
        ASSERT_EQ(request.size(), c.requestLineLength + 2);
        if (c.headerLineLength > 0) request += "X-Pad: " + std::string(c.headerLineLength - 7, 'p') + "\r\n";
        request += "X-Forwarded-For: 203.0.113.7\r\n\r\n";
        HttpResponse response = server->Request(request);
        EXPECT_EQ(response.status, c.status) << response.statusLine;
        EXPECT_EQ(response.body.find(kNormalPage), std::string::npos);
    }
    // "ev\nil:pw" in base64: a user name that would split the access-log line.
    HttpResponse response =
        server->Get("/index.html", "X-Forwarded-For: 203.0.113.7\r\nAuthorization: Basic ZXYKaWw6cHc=\r\n");
    EXPECT_EQ(response.status, 200) << response.raw;
    ASSERT_TRUE(ServesNormalRequest());
    const std::string accessLog = site.AccessLogOnceItHolds("127.0.0.1 - ev\\x0Ail [");
    EXPECT_NE(accessLog.find("127.0.0.1 - ev\\x0Ail ["), std::string::npos) << accessLog;
}

}  // namespace
