// The request line and header line parsers on bytes, without a socket.
#include "http/request_head.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

// The strings start empty for each case, so the expected method, url and query also show what a
// refused line leaves behind.
struct RequestLineCase {
    std::string line;
    RequestLineForm form;
    std::string method, url, query;
};

constexpr RequestLineForm kHeaders = RequestLineForm::WithHeaders;
constexpr RequestLineForm kSimple = RequestLineForm::Simple;
constexpr RequestLineForm kRefused = RequestLineForm::Refused;

// The line is split at its first two spaces and at the first question mark after them, and only
// then is the path decoded; the query stays raw. Thus %3F becomes a question mark in the path
// without starting a query, and two spaces in a row give an empty url. An escape without two hex
// digits is kept as text: in /%%41 the first percent sign stays and %41 becomes A. A raw CR or NUL
// is refused before anything is split, while %00 in the path is found after the method and url are
// filled in.
TEST(ParseRequestLine, SplitsDecodesAndRefuses) {
    const RequestLineCase cases[] = {
        {"GET /a%20b?x=1%202 HTTP/1.0", kHeaders, "GET", "/a b", "x=1%202"},
        {"GET /x?q=1", kSimple, "GET", "/x", "q=1"},
        {"GET /x", kSimple, "GET", "/x", ""},
        {"get /x HTTP/1.0", kHeaders, "get", "/x", ""},
        {" /x HTTP/1.0", kHeaders, "", "/x", ""},
        {"GET  /x HTTP/1.0", kHeaders, "GET", "", ""},
        {"GET /100% HTTP/1.0", kHeaders, "GET", "/100%", ""},
        {"GET /%4", kSimple, "GET", "/%4", ""},
        {"GET /%4g%g4", kSimple, "GET", "/%4g%g4", ""},
        {"GET /%%41", kSimple, "GET", "/%A", ""},
        {"GET /%41%6a%6A", kSimple, "GET", "/Ajj", ""},
        {"GET /%3F%20x", kSimple, "GET", "/? x", ""},
        {"GET /a+b", kSimple, "GET", "/a+b", ""},
        {"GET /x?a=1?b c", kHeaders, "GET", "/x", "a=1?b"},
        {"GET /x?a=%00", kSimple, "GET", "/x", "a=%00"},
        {"GET /x? HTTP/1.0", kHeaders, "GET", "/x", ""},
        {"GET", kRefused, "GET", "", ""},
        {"", kRefused, "", "", ""},
        {"GET /index.html%00.exe HTTP/1.0", kRefused, "GET", "/index.html\0.exe"s, ""},
        {"GET /a\0b HTTP/1.0"s, kRefused, "", "", ""},
        {"GET /a HTTP/1.0\rX: y", kRefused, "", "", ""},
    };
    for (const RequestLineCase& c : cases) {
        SCOPED_TRACE(c.line);
        std::string method, url, query;
        EXPECT_EQ(ParseRequestLine(c.line, method, url, query), c.form);
        EXPECT_EQ(method, c.method);
        EXPECT_EQ(url, c.url);
        EXPECT_EQ(query, c.query);
    }
}

TEST(ParseRequestLine, EveryEscapedByteButNulDecodes) {
    for (int byte = 1; byte < 256; ++byte) {
        static const char kHex[] = "0123456789abcdef";
        // The string suffix makes each plus append a character; on a bare literal it would move a
        // pointer. Byte 74 gives digits 4 and 10, so the line holds /%4a and the url must be /J.
        const std::string line = "GET /%"s + kHex[byte >> 4] + kHex[byte & 15] + " HTTP/1.0";
        std::string method, url, query;
        ASSERT_EQ(ParseRequestLine(line, method, url, query), kHeaders) << byte;
        EXPECT_EQ(url, "/"s + static_cast<char>(byte)) << byte;
    }
}

TEST(LoggedRequestLine, EndsAtABareCr) {
    EXPECT_EQ(LoggedRequestLine("GET / HTTP/1.0"), "GET / HTTP/1.0");
    EXPECT_EQ(LoggedRequestLine("GET / HTTP/1.0\rAuthorization: x"), "GET / HTTP/1.0");
    // Both sides need the string suffix, or each literal would end at its NUL and the test would
    // compare shorter text.
    EXPECT_EQ(LoggedRequestLine("GET /\0 HTTP/1.0"s), "GET /\0 HTTP/1.0"s);
    EXPECT_EQ(LoggedRequestLine(""), "");
}

// The first colon ends the name, which keeps its blanks; spaces and tabs before the value are
// skipped, those after it stay. A line without a colon or with a blank value adds no header but is
// still accepted.
TEST(ParseHeaderLine, NamesAndValues) {
    const std::pair<std::string, std::vector<std::pair<std::string, std::string>>> cases[] = {
        {"Host: example.org", {{"Host", "example.org"}}},
        {"Spaced:   www", {{"Spaced", "www"}}},
        {"Tabbed:\t v", {{"Tabbed", "v"}}},
        {"X-A : 1", {{"X-A ", "1"}}},
        {"A:b:c", {{"A", "b:c"}}},
        {"Trail: v  ", {{"Trail", "v  "}}},
        {"\tfolded: f", {{"\tfolded", "f"}}},
        {":nameless", {{"", "nameless"}}},
        {"Host:", {}},
        {"Empty: \t ", {}},
        {"No colon here", {}},
        {" continuation without colon", {}},
    };
    for (const auto& [line, expected] : cases) {
        HeaderList headers;
        EXPECT_TRUE(ParseHeaderLine(line, headers)) << line;
        std::vector<std::pair<std::string, std::string>> got(headers.begin(), headers.end());
        EXPECT_EQ(got, expected) << line;
    }
}

// One such byte refuses the line wherever it stands, even where the line has no colon and would
// otherwise be ignored.
TEST(ParseHeaderLine, RefusesBareCrAndNul) {
    for (const std::string& line : {"X: a\rb"s, "X: a\0b"s, "X\0: b"s, "\r"s, "No colon\0"s}) {
        HeaderList headers;
        EXPECT_FALSE(ParseHeaderLine(line, headers)) << testing::PrintToString(line);
        EXPECT_TRUE(headers.empty());
    }
}

}  // namespace
