// Static files of every size class the responder treats differently: small
// enough to go out with the head in one send, just too large for that, and
// large enough for the zero-copy loop. Each must arrive byte for byte with
// the Content-Length it announces and be logged with its body size.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/test_server.h"
#include "support/test_site.h"

namespace {

struct SizeCase {
    const char* name;
    size_t size;
};

// The head of these responses (no content type: the files have no known
// extension) is a little under 200 bytes; the one-send block is 8192.
const SizeCase kSizes[] = {
    {"empty", 0},        {"one", 1},          {"kib", 1024},        {"below-block", 7900},
    {"at-block", 8000},  {"block", 8192},     {"above-block", 8193}, {"piece", 65536},
    {"mib-plus", (1 << 20) + 3}, {"several-mib", 3 * (1 << 20) + 17},
};

std::string WithoutDate(const std::string& head) {
    const size_t date = head.find("\r\nDate: ");
    if (date == std::string::npos) return head;
    return head.substr(0, date) + head.substr(head.find("\r\n", date + 2));
}

std::string Content(size_t size, unsigned seed) {
    std::string text(size, '\0');
    std::mt19937 random(seed);
    for (char& c : text) c = static_cast<char>(random());
    return text;
}

TEST(StaticSizes, EverySizeArrivesWholeWithItsLengthAndLogLine) {
    TestSite site;
    site.InstallMimeTypes();
    std::vector<std::string> contents;
    for (const SizeCase& c : kSizes) {
        contents.push_back(Content(c.size, static_cast<unsigned>(c.size) + 1));
        site.WriteHtml(std::string(c.name) + ".data", contents.back());
    }
    TestServer server(site);
    ASSERT_TRUE(server.Start()) << server.Output();

    for (size_t i = 0; i < std::size(kSizes); ++i) {
        const SizeCase& c = kSizes[i];
        SCOPED_TRACE(c.name);
        HttpResponse get = server.Get(std::string("/") + c.name + ".data");
        EXPECT_EQ(get.statusLine, "HTTP/1.0 200 OK");
        EXPECT_EQ(get.Header("Content-Length"), std::to_string(c.size));
        EXPECT_EQ(get.body.size(), c.size);
        EXPECT_TRUE(get.body == contents[i]) << "body differs from the file";
        // HEAD: the same head (but for the Date, which may have moved on a second), no body.
        HttpResponse head = server.Request(std::string("HEAD /") + c.name + ".data HTTP/1.0\r\n\r\n");
        EXPECT_EQ(WithoutDate(head.head), WithoutDate(get.head));
        EXPECT_EQ(head.Header("Content-Length"), std::to_string(c.size));
        EXPECT_TRUE(head.body.empty());
    }
    ASSERT_TRUE(server.WaitForLog("Requested file: " + site.htmlDir + "/several-mib.data"));
    server.Stop();

    const std::string accessLog = site.ReadAccessLog();
    const std::string eventLog = site.ReadEventLog();
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(c.name);
        const std::string line = std::string("\"GET /") + c.name + ".data HTTP/1.0\" 200 " + std::to_string(c.size) + "\r\n";
        EXPECT_NE(accessLog.find(line), std::string::npos) << accessLog;
    }
    // Every one of the connections completed successfully, none failed.
    size_t completed = 0;
    for (size_t at = eventLog.find("Connection completed successfully"); at != std::string::npos;
         at = eventLog.find("Connection completed successfully", at + 1))
        ++completed;
    EXPECT_EQ(completed, 2 * std::size(kSizes));
    EXPECT_EQ(eventLog.find("Connection completed unsuccessfully"), std::string::npos) << eventLog;
    EXPECT_EQ(eventLog.find("Winsock send error"), std::string::npos) << eventLog;
}

}  // namespace
