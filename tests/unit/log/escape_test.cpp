// Request-derived text in log lines: what each kind of field escapes.
#include <gtest/gtest.h>

#include <string>

#include "log/log.h"

namespace {

struct EscapeCase {
    std::string in;
    std::string eventText;    // EscapeLogText
    std::string requestLine;  // EscapeRequestLine
    std::string userField;    // EscapeUserField
};

TEST(EscapeLogText, EachFieldEscapesWhatCouldEndItOrControlTheReader) {
    const EscapeCase cases[] = {
        {"GET /index.html HTTP/1.0", "GET /index.html HTTP/1.0", "GET /index.html HTTP/1.0",
         "GET\\x20/index.html\\x20HTTP/1.0"},
        {"GET /\x1b[2J HTTP/1.0", "GET /\\x1B[2J HTTP/1.0", "GET /\\x1B[2J HTTP/1.0",
         "GET\\x20/\\x1B\\x5B2J\\x20HTTP/1.0"},
        {"/a\r\n[Mon 2024-01-01 12:00:00] forged", "/a\\x0D\\x0A[Mon 2024-01-01 12:00:00] forged",
         "/a\\x0D\\x0A[Mon 2024-01-01 12:00:00] forged",
         "/a\\x0D\\x0A\\x5BMon\\x202024-01-01\\x2012:00:00\\x5D\\x20forged"},
        {std::string("a\0b", 3), "a\\x00b", "a\\x00b", "a\\x00b"},
        {"\x01\x1f\x20\x7e\x7f", "\\x01\\x1F ~\\x7F", "\\x01\\x1F ~\\x7F", "\\x01\\x1F\\x20~\\x7F"},
        {"tab\there", "tab\\x09here", "tab\\x09here", "tab\\x09here"},
        // 8-bit bytes: 0x9B alone is a terminal's control sequence introducer.
        {"\xe6\x97\xa5 \x80\x9b\xff", "\\xE6\\x97\\xA5 \\x80\\x9B\\xFF", "\\xE6\\x97\\xA5 \\x80\\x9B\\xFF",
         "\\xE6\\x97\\xA5\\x20\\x80\\x9B\\xFF"},
        // In the access log a backslash always begins an escape, so a literal
        // one is escaped; the event log escapes those that could read as one.
        {"quote \" and back\\slash \\x0A %s", "quote \" and back\\slash \\x5Cx0A %s",
         "quote \\x22 and back\\x5Cslash \\x5Cx0A %s", "quote\\x20\\x22\\x20and\\x20back\\x5Cslash\\x20\\x5Cx0A\\x20%s"},
        {"GET /\" 200 999 \"-\" \" HTTP/1.0", "GET /\" 200 999 \"-\" \" HTTP/1.0",
         "GET /\\x22 200 999 \\x22-\\x22 \\x22 HTTP/1.0",
         "GET\\x20/\\x22\\x20200\\x20999\\x20\\x22-\\x22\\x20\\x22\\x20HTTP/1.0"},
        {"admin [01/Jan/2000", "admin [01/Jan/2000", "admin [01/Jan/2000", "admin\\x20\\x5B01/Jan/2000"},
        {"C:\\Sites\\x\\", "C:\\Sites\\x5Cx\\x5C", "C:\\x5CSites\\x5Cx\\x5C", "C:\\x5CSites\\x5Cx\\x5C"},
        {"alice", "alice", "alice", "alice"},
        {"", "", "", ""},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(EscapeLogText(c.in), c.eventText);
        EXPECT_EQ(EscapeRequestLine(c.in), c.requestLine);
        EXPECT_EQ(EscapeUserField(c.in), c.userField);
    }
}

// A user literally named "-" must not read as "no user"; a dash inside a
// name stays.
TEST(EscapeLogText, ALoneDashUserIsNotTheMarkForNoUser) {
    EXPECT_EQ(EscapeUserField("-"), "\\x2D");
    EXPECT_EQ(EscapeUserField("a-b"), "a-b");
    EXPECT_EQ(EscapeUserField("--"), "--");
}

}  // namespace
