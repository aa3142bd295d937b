// The small text helpers every component shares: ASCII case, digits, the
// file extension and the standard header lines.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/file_extension.h"
#include "base/server_software.h"
#include "base/standard_headers.h"

namespace {

TEST(Ascii, EqualsIgnoringCaseComparesWholeTextsByAsciiLettersOnly) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Content-Length", "content-LENGTH", true},
        {"", "", true},
        {"abc", "abcd", false},  // a prefix is not the same name
        {"abcd", "abc", false},
        {"dll", "DLL", true},
        {"a-b", "a_b", false},
        {"\xC4", "\xE4", false},  // no locale: only ASCII letters fold
        {"[", "{", false},        // 0x5B and 0x7B differ by the case bit but are no letters
        {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
        {std::string_view("a\0b", 3), "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
}

TEST(Ascii, StartsWithIgnoringCase) {
    EXPECT_TRUE(StartsWithIgnoringCase("x-forwarded-for", "X-Forwarded-"));
    EXPECT_TRUE(StartsWithIgnoringCase("HTTP_ACCEPT", "http_"));
    EXPECT_TRUE(StartsWithIgnoringCase("abc", ""));
    EXPECT_FALSE(StartsWithIgnoringCase("HTTP", "HTTP_"));
    EXPECT_FALSE(StartsWithIgnoringCase("XHTTP_", "HTTP_"));
}

TEST(Ascii, CompareIgnoringCaseOrdersBytesUnsignedWithCapitalsFolded) {
    EXPECT_EQ(CompareIgnoringCase("HTML", "html"), 0);
    EXPECT_LT(CompareIgnoringCase("gif", "HTM"), 0);
    EXPECT_LT(CompareIgnoringCase("htm", "html"), 0);
    EXPECT_GT(CompareIgnoringCase("html", "htm"), 0);
    // A byte from 0x80 up sorts after every ASCII letter, as an unsigned byte.
    EXPECT_GT(CompareIgnoringCase("\x80", "z"), 0);
    EXPECT_LT(CompareIgnoringCase("Z", "\xFF"), 0);
    // '_' (0x5F) lies between the capitals and the small letters: folding
    // puts it before every letter.
    EXPECT_LT(CompareIgnoringCase("_", "A"), 0);
}

TEST(Ascii, DigitsOfEveryByteValue) {
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        int expected = 0;
        if (c >= '0' && c <= '9') expected = c - '0';
        if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
        EXPECT_EQ(HexDigitValue(ch), expected) << c;
        EXPECT_EQ(IsHexDigit(ch), (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) << c;
        EXPECT_EQ(IsAsciiDigit(ch), c >= '0' && c <= '9') << c;
        EXPECT_EQ(AsciiLower(ch), c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : ch) << c;
        EXPECT_EQ(AsciiUpper(ch), c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : ch) << c;
    }
}

TEST(FileExtension, IsTheTextAfterTheLastDotOfTheWholePath) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/srv/HTML/index.html", "html"}, {"/srv/HTML/hello.DLL", "DLL"}, {"archive.tar.gz", "gz"},
        {"/srv/HTML/README", ""},         {"trailing.", ""},              {".profile", "profile"},
        {"/srv/a.d/file", "d/file"},      {"", ""},
    };
    for (const auto& [path, extension] : cases) EXPECT_EQ(FileExtension(path), extension) << path;
}

TEST(StandardHeaders, ServerDateAndMimeVersionInThatOrder) {
    std::string head = "HTTP/1.0 200 OK\r\n";
    AppendStandardHeaders(head, "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(head, "HTTP/1.0 200 OK\r\nServer: Korvane/" KORVANE_VERSION
                    "\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\nMIME-Version: 1.0\r\n");
}

}  // namespace
