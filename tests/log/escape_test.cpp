// Request-derived text in log lines.
#include <gtest/gtest.h>

#include <string>

#include "log/log.h"

namespace {

// Strings and not char pointers, so that a case can contain a NUL byte.
struct EscapeCase {
    std::string in;
    std::string out;
};

// Bytes below 0x20 and the byte 0x7F become \xHH with capital digits, which keeps CR and LF from
// starting a new log line. Backslashes are not doubled.
TEST(EscapeLogText, ControlBytesBecomeHexAndEverythingElseStays) {
    const EscapeCase cases[] = {
        {"GET /index.html HTTP/1.0", "GET /index.html HTTP/1.0"},
        {"GET /\x1b[2J HTTP/1.0", "GET /\\x1B[2J HTTP/1.0"},
        {"/a\r\n[Mon 2024-01-01 12:00:00] forged", "/a\\x0D\\x0A[Mon 2024-01-01 12:00:00] forged"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x01\x1f\x20\x7e\x7f", "\\x01\\x1F ~\\x7F"},
        {"tab\there", "tab\\x09here"},
        {"\xe6\x97\xa5 \x80\xff", "\xe6\x97\xa5 \x80\xff"},  // bytes above 0x7F stay
        {"quote \" and back\\slash %s", "quote \" and back\\slash %s"},
        {"", ""},
    };
    for (const EscapeCase& c : cases) EXPECT_EQ(EscapeLogText(c.in), c.out);
}

}  // namespace
