// A request carrying control bytes, through the real server: each log keeps
// one whole line per entry, with the bytes escaped.
#include <gtest/gtest.h>

#include <string>

#include "support/log_test_util.h"
#include "support/test_server.h"
#include "support/test_site.h"
#include "support/wait_until.h"

namespace {

// Every line ends in CR LF, and no other byte below 0x20, nor one from 0x7F
// up (0x9B is an 8-bit terminal control), is left.
void ExpectOnlyWholeLines(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        ASSERT_FALSE(byte < 0x20 || byte >= 0x7F)
            << "raw byte " << static_cast<int>(byte) << " at " << i << " in:\n" << text;
    }
    ASSERT_TRUE(text.ends_with("\r\n"));
}

std::string WaitForAccessLines(const TestSite& site, size_t lines) {
    WaitUntil([&] { return Lines(site.ReadAccessLog()).size() >= lines; }, 5000, 25);
    return site.ReadAccessLog();
}

TEST(RequestEscape, ControlBytesInTheRequestLineAndUrlAreEscaped) {
    TestSite site;
    site.InstallMimeTypes();
    site.WriteHtml("index.html", "hello");
    TestServer server(site);
    ASSERT_TRUE(server.Start());

    // ESC and a vertical tab in the request line (a bare CR there is
    // refused), and ESC, CR, LF encoded in the URL.
    server.Request("GET /a\x1b[2J\x0b" "b HTTP/1.0\r\n\r\n");
    server.Request("GET /x%1b%0d%0a[Mon%202024-01-01%2012:00:00]%20forged HTTP/1.0\r\n\r\n");
    // An 8-bit control sequence, raw and encoded, and backslashes that
    // would read as escapes.
    server.Request("GET /c\x9b[2J\\x0A%9b%5Cx0D HTTP/1.0\r\n\r\n");
    std::string access = WaitForAccessLines(site, 3);
    ASSERT_TRUE(server.WaitForLog("forged"));
    ASSERT_TRUE(server.WaitForLog("Requested URL: /c"));
    server.Stop();

    // Each connection writes its line as it ends, so the order may differ
    // from the order of the requests.
    ASSERT_EQ(Lines(access).size(), 3u) << access;
    for (const char* requestLine : {"\"GET /a\\x1B[2J\\x0Bb HTTP/1.0\"",
                                    "\"GET /x%1b%0d%0a[Mon%202024-01-01%2012:00:00]%20forged HTTP/1.0\"",
                                    "\"GET /c\\x9B[2J\\x5Cx0A%9b%5Cx0D HTTP/1.0\""}) {
        EXPECT_NE(access.find(requestLine), std::string::npos) << requestLine << " in\n" << access;
    }
    ExpectOnlyWholeLines(access);

    std::string events = site.ReadEventLog();
    ExpectOnlyWholeLines(events);
    EXPECT_NE(events.find("Requested URL: /a\\x1B[2J\\x0Bb\r\n"), std::string::npos) << events;
    EXPECT_NE(events.find("Requested URL: /x\\x1B\\x0D\\x0A[Mon 2024-01-01 12:00:00] forged\r\n"), std::string::npos)
        << events;
    EXPECT_NE(events.find("Requested URL: /c\\x9B[2J\\x5Cx0A\\x9B\\x5Cx0D\r\n"), std::string::npos) << events;
    // Each event line begins with a stamp: the forged one stays inside its line.
    for (const std::string& line : Lines(events)) {
        EXPECT_TRUE(line.starts_with("[")) << line;
        EXPECT_FALSE(line.starts_with("[Mon 2024-01-01 12:00:00]")) << line;
    }
}

}  // namespace
