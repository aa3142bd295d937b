// Static file responses from the real server: the header block, HEAD,
// conditional GET, content types, method rules, special files and large
// files, over raw sockets and with curl.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/site_client.h"
#include "support/test_server.h"
#include "support/test_site.h"

namespace {

// This number and kPageTimeText name the same instant, so they must be changed together:
// SetModified puts the number on page.html and the tests expect the text in Last-Modified.
constexpr time_t kPageTime = 1614834367;  // Thu, 04 Mar 2021 05:06:07 GMT
const char kPageTimeText[] = "Thu, 04 Mar 2021 05:06:07 GMT";
// The array also holds the terminating NUL, so the body length is sizeof kPage - 1, which is 27
// bytes.
const char kPage[] = "<p>hello, static world</p>\n";
// 6291579 bytes. The odd 123 keeps the size off any round block boundary, so the last piece sent
// is a partial one.
constexpr size_t kBigSize = 6 * 1024 * 1024 + 123;

// Splits at each CRLF and keeps empty lines: "A\r\nB\r\n\r\n" gives "A", "B" and "". The final
// CRLF adds no further entry, and a tail without CRLF is kept as it is.
std::vector<std::string> HeadLines(const std::string& head) {
    std::vector<std::string> lines;
    size_t position = 0;
    while (position < head.size()) {
        size_t end = head.find("\r\n", position);
        if (end == std::string::npos) {
            lines.push_back(head.substr(position));
            break;
        }
        lines.push_back(head.substr(position, end - position));
        position = end + 2;
    }
    return lines;
}

// Seconds since 1970 of an RFC 1123 date text, -1 when it is not one.
time_t ParseRfc1123(const std::string& text) {
    // Zeroed first because strptime sets only the fields its format names.
    std::tm fields{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &fields);
    // strptime also takes a one-digit day or extra white space. The fixed length of 29 rejects
    // those, and the check on *end rejects trailing text.
    if (end == nullptr || *end != '\0' || text.size() != 29) return -1;
    // timegm reads the fields as UTC; mktime would shift the result by the local time zone.
    return timegm(&fields);
}

// A failed ASSERT returns from this helper only, so the caller carries on with the failure
// recorded.
void SetModified(const std::string& path, time_t seconds, long nanoseconds) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// One site and one server serve the whole suite, so a test must leave the files under htmlDir as
// it found them.
class StaticFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site = new TestSite();
        site->InstallMimeTypes();
        site->WriteHtml("page.html", kPage);
        // The fraction lets ConditionalGet show that a date equal in whole seconds still counts as
        // not modified.
        SetModified(site->htmlDir + "/page.html", kPageTime, 600000000);  // 05:06:07.6
        site->WriteHtml("style.CSS", "p{}");
        site->WriteHtml("data.xyz", "unknown type");
        site->WriteHtml("README", "no extension");
        site->WriteHtml("dir.d/plain", "dot in the directory only");
        site->WriteHtml("empty.txt", "");
        std::string big(kBigSize, '\0');
        // The fixed seed gives the same bytes in each run, and varied bytes reveal a lost,
        // repeated or misplaced piece that a uniform filling would hide.
        std::mt19937 random(42);
        for (char& c : big) c = static_cast<char>(random());
        site->WriteHtml("big.bin", big);
        bigContent = new std::string(big);
        // Nobody writes to this FIFO, so a plain blocking open for reading would wait without end.
        EXPECT_EQ(mkfifo((site->htmlDir + "/pipe").c_str(), 0644), 0);
        std::filesystem::create_symlink("/dev/zero", site->htmlDir + "/zero");
        // The name has a known extension, so a 404 here must come from the kind of file and not
        // from its type.
        std::filesystem::create_symlink("/dev/null", site->htmlDir + "/null.html");
        server = new TestServer(*site);
        // On failure this returns with server set but not running, which is what SetUp looks for.
        ASSERT_TRUE(server->Start()) << server->Output();
    }
    static void TearDownTestSuite() {
        // The server was built on the site, so it goes first. After a failed set-up some pointers
        // may still be null, which delete accepts.
        delete server;
        delete site;
        delete bigContent;
        server = nullptr;
        site = nullptr;
        bigContent = nullptr;
    }
    void SetUp() override {
        // Skipping in SetUp also skips the test body, so no test dereferences a null server.
        if (server == nullptr || !server->Running()) GTEST_SKIP() << "server did not start";
    }

    static TestSite* site;
    static TestServer* server;
    static std::string* bigContent;
};

TestSite* StaticFiles::site = nullptr;
TestServer* StaticFiles::server = nullptr;
std::string* StaticFiles::bigContent = nullptr;

TEST_F(StaticFiles, HeaderBlockInItsOrder) {
    time_t before = time(nullptr);
    HttpResponse response = Exchange(*server, "GET", "/page.html");
    time_t after = time(nullptr);
    ASSERT_EQ(response.status, 200) << response.raw;
    std::vector<std::string> lines = HeadLines(response.head);
    // Status line, seven header lines and the empty line that ends the head. It is an ASSERT
    // because lines[2] is read next.
    ASSERT_EQ(lines.size(), 9u) << response.head;
    ASSERT_EQ(lines[2].substr(0, 6), "Date: ");
    time_t date = ParseRfc1123(lines[2].substr(6));
    // A text that does not parse gives -1 and fails here. The second of slack on each side allows
    // for clocks read at slightly different moments.
    EXPECT_GE(date, before - 1);
    EXPECT_LE(date, after + 1);
    // The received Date line stands in for itself, since its value was checked above; the
    // comparison then fixes the order and text of everything else.
    const std::vector<std::string> expected = {
        "HTTP/1.0 200 OK",
        "Server: Korvane/2.0.6a",
        lines[2],
        "MIME-Version: 1.0",
        "Content-Type: text/html",
        "Content-Length: " + std::to_string(sizeof kPage - 1),
        std::string("Last-Modified: ") + kPageTimeText,
        "Connection: close",
        "",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(response.body, kPage);
}

TEST_F(StaticFiles, HeadGivesTheSameHeadWithoutBody) {
    HttpResponse get = Exchange(*server, "GET", "/page.html");
    HttpResponse head = Exchange(*server, "HEAD", "/page.html");
    ASSERT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    std::vector<std::string> getLines = HeadLines(get.head);
    std::vector<std::string> headLines = HeadLines(head.head);
    ASSERT_EQ(getLines.size(), headLines.size());
    for (size_t i = 0; i < getLines.size(); ++i) {
        if (i != 2) {  // the Date may tick over
            EXPECT_EQ(headLines[i], getLines[i]);
        }
    }
}

TEST_F(StaticFiles, ConditionalGet) {
    struct Case {
        std::string since;
        int status;
    };
    // The answer is 304 when the given moment is not before the modification time in whole
    // seconds: 05:06:07 gives 304, 05:06:06 gives 200. In the last case 00:06:07 EST, five hours
    // behind GMT, is again 05:06:07.
    const std::vector<Case> cases = {
        {kPageTimeText, 304},                           // equal to Last-Modified (the file has .6 s more)
        {"Thu, 04 Mar 2021 05:06:08 GMT", 304},
        {"Fri, 05 Mar 2021 00:00:00 GMT", 304},
        {"Thu, 04 Mar 2021 05:06:06 GMT", 200},         // one second earlier
        {"Thursday, 04-Mar-21 05:06:07 GMT", 200},      // RFC 850 form: ignored
        {"Thu Mar  4 05:06:07 2021", 200},              // asctime form: ignored
        {"not a date", 200},
        {"04 mar 21 00:06:07 EST", 304},                // same moment, named zone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.since);
        // The extra header text is passed with its own CRLF.
        HttpResponse response = Exchange(*server, "GET", "/page.html", "If-Modified-Since: " + c.since + "\r\n");
        EXPECT_EQ(response.status, c.status);
        if (c.status == 304) {
            EXPECT_TRUE(response.body.empty());
            EXPECT_EQ(response.Header("Content-Type"), "text/html");
            // A 304 carries the type but no length, unlike the empty file in EmptyFile, which
            // announces "0".
            EXPECT_EQ(response.Header("Content-Length"), "");
        } else {
            EXPECT_EQ(response.body, kPage);
        }
    }
}

TEST_F(StaticFiles, ContentTypeOnlyForAKnownExtension) {
    // An empty type stands for no Content-Type header at all.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/page.html", "text/html"},
        {"/style.CSS", "text/css"},
        {"/data.xyz", ""},
        {"/README", ""},
        {"/dir.d/plain", ""},
        {"/empty.txt", "text/plain"},
    };
    for (const auto& [path, type] : cases) {
        SCOPED_TRACE(path);
        HttpResponse response = Exchange(*server, "GET", path);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.Header("Content-Type"), type);
        // Searches the head itself, to tell a missing header from one with an empty value.
        EXPECT_EQ(response.head.find("Content-Type:") != std::string::npos, !type.empty());
    }
}

TEST_F(StaticFiles, MethodRules) {
    // Methods are matched by case, so "get" and "Head" are refused as unknown, just like PUT. POST
    // is known but not allowed on a file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"get", "HTTP/1.0 501 Not Implemented"},
        {"Head", "HTTP/1.0 501 Not Implemented"},
        {"PUT", "HTTP/1.0 501 Not Implemented"},
        {"POST", "HTTP/1.0 405 Bad Request"},
    };
    for (const auto& [method, statusLine] : cases) {
        SCOPED_TRACE(method);
        HttpResponse response = Exchange(*server, method, "/page.html", "Content-Length: 0\r\n");
        EXPECT_EQ(response.statusLine, statusLine);
        EXPECT_EQ(response.body.find("hello"), std::string::npos);
    }
    HttpResponse post = Exchange(*server, "POST", "/page.html");  // no Content-Length: still the file rules
    EXPECT_EQ(post.status, 405);
}

TEST_F(StaticFiles, EmptyFile) {
    HttpResponse response = Exchange(*server, "GET", "/empty.txt");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Length"), "0");
    EXPECT_TRUE(response.body.empty());
}

// A FIFO or a device is no file to send, and must not hold the worker.
TEST_F(StaticFiles, FifoAndDevicesAreNotFound) {
    for (const char* path : {"/pipe", "/zero", "/null.html"}) {
        SCOPED_TRACE(path);
        HttpResponse response = Exchange(*server, "GET", path);
        EXPECT_EQ(response.status, 404);
    }
    // An ordinary request afterwards shows that the server still answers.
    EXPECT_EQ(Exchange(*server, "GET", "/page.html").status, 200);
}

TEST_F(StaticFiles, LargeFileArrivesByteExact) {
    HttpResponse response = Exchange(*server, "GET", "/big.bin");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Length"), std::to_string(kBigSize));
    ASSERT_EQ(response.body.size(), kBigSize);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(response.body == *bigContent);
}

TEST_F(StaticFiles, CurlDownloadsHeadsAndRevalidates) {
    std::string output;
    std::string copy = site->root + "/big.copy";
    // The body goes to the file, so output holds just the -w text, here "200 6291579".
    ASSERT_EQ(RunProgram({"curl", "-s", "-S", "-o", copy, "-w", "%{http_code} %{size_download}",
                          UrlOf(*server, "/big.bin")}, output), 0);
    EXPECT_EQ(output, "200 " + std::to_string(kBigSize));
    EXPECT_TRUE(ReadFileText(copy) == *bigContent);

    ASSERT_EQ(RunProgram({"curl", "-s", "-S", "-I", UrlOf(*server, "/page.html")}, output), 0);
    HttpResponse head = ParseResponse(output);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(sizeof kPage - 1));
    EXPECT_EQ(head.Header("Last-Modified"), kPageTimeText);

    // -z sends the date as If-Modified-Since. The second call, one second earlier and without -o,
    // gets the page itself on standard output.
    ASSERT_EQ(RunProgram({"curl", "-s", "-S", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", "-z",
                          kPageTimeText, UrlOf(*server, "/page.html")}, output), 0);
    EXPECT_EQ(output, "304 0");
    ASSERT_EQ(RunProgram({"curl", "-s", "-S", "-z", "Thu, 04 Mar 2021 05:06:06 GMT",
                          UrlOf(*server, "/page.html")}, output), 0);
    EXPECT_EQ(output, kPage);
}

}  // namespace
