// A CGI program's header block: splitting, the Status number and the head.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "http/cgi/cgi_header_block.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies the parsed list into plain pairs, so that one comparison covers names, values, order and
// repeated headers.
Pairs Split(const std::string& text) {
    HeaderList headers;
    SplitCgiHeaders(text, headers);
    return Pairs(headers.begin(), headers.end());
}

// Appends one by one, which keeps the order and the repeats; the rows with two Status headers
// depend on that.
HeaderList List(const Pairs& pairs) {
    HeaderList headers;
    for (const auto& [name, value] : pairs) headers.Append(name, value);
    return headers;
}

// The same date stands inside kFixedLines, so the two must be changed together.
const char* kDate = "Sun, 06 Nov 1994 08:49:37 GMT";
// These lines stand between the status line and the program's own headers in every expected head.
const std::string kFixedLines =
    "Server: Korvane/2.0.6a\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\nMIME-Version: 1.0\r\n"
    "Connection: close\r\n";

TEST(CgiHeaderBlock, SplitsLinesAndDropsTheUnusable) {
    // CR, LF and CR LF each end a line, and empty lines are skipped. A line without a colon or
    // with a blank value is dropped, while an empty name is kept. The value starts after the first
    // colon and loses its leading blanks and tabs but not trailing ones, so "x y " keeps its last
    // blank.
    const std::pair<std::string, Pairs> cases[] = {
        {"Content-Type: text/html", {{"Content-Type", "text/html"}}},
        {"A: 1\r\nB: 2", {{"A", "1"}, {"B", "2"}}},
        {"A: 1\nB: 2\rC: 3", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        {"\r\n\r\r\nA: 1\r\n\n\nB: 2\r\n", {{"A", "1"}, {"B", "2"}}},
        {"NoColon\r\nA: 1", {{"A", "1"}}},
        {"Empty:\r\nBlank: \t  \r\nA: 1", {{"A", "1"}}},
        {"A:\t\t x y \r\n", {{"A", "x y "}}},
        {"A:b:c", {{"A", "b:c"}}},
        {"Name With Space : v", {{"Name With Space ", "v"}}},
        {": nameless", {{"", "nameless"}}},
        {"X: 1\r\nX: 2", {{"X", "1"}, {"X", "2"}}},
        {"", {}},
        {"\r\n", {}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Split(text), expected);
    }
}

// The end of the block under both newline rules: where the header text
// ends and where the body starts, npos for both when the block goes on.
TEST(CgiHeaderBlock, FindsTheFirstEmptyLineUnderEitherNewlineRule) {
    constexpr size_t npos = std::string::npos;
    struct Case {
        // The text end leaves out the newline of the last header line, and the body start lies
        // past the empty line. In "A: 1\r\n\r\nbody" the header text is 4 bytes and two newlines
        // of 2 bytes follow, which gives 4 and 8.
        std::string text;
        size_t from;
        std::pair<size_t, size_t> crLfOnly, lfOrCrLf;  // (text end, body start)
    };
    const Case cases[] = {
        {"A: 1\r\n\r\nbody\r\n\r\n", 0, {4, 8}, {4, 8}},
        {"\r\n\r\n", 0, {0, 4}, {0, 4}},
        {"A: 1\n\nbody", 0, {npos, npos}, {4, 6}},
        {"A: 1\r\nB: 2\n\nbody", 0, {npos, npos}, {10, 12}},
        {"A: 1\r\n\nbody", 0, {npos, npos}, {4, 7}},
        {"A: 1\n\r\nbody", 0, {npos, npos}, {4, 7}},
        // A bare CR is no line end, and an empty line needs its LF.
        {"A: 1\r\n\r\r\n", 0, {npos, npos}, {npos, npos}},
        {"A: 1\r\r", 0, {npos, npos}, {npos, npos}},
        {"A: 1\n\r", 0, {npos, npos}, {npos, npos}},
        {"A: 1\nB: 2\n", 0, {npos, npos}, {npos, npos}},
        // A search resumed near the end of earlier text still sees a split end.
        {"A: 1\r\n\r\n", 3, {4, 8}, {4, 8}},
        {"A: 1\n\n", 3, {npos, npos}, {4, 6}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.text));
        // With false only CR LF counts as a newline; with true a lone LF does too, and the two may
        // be mixed, as in "A: 1\r\n\nbody", where the body starts at 4 + 2 + 1 = 7.
        HeaderBlockEnd crLf = FindHeaderBlockEnd(test.text, test.from, false);
        EXPECT_EQ(std::make_pair(crLf.textEnd, crLf.bodyStart), test.crLfOnly);
        HeaderBlockEnd lf = FindHeaderBlockEnd(test.text, test.from, true);
        EXPECT_EQ(std::make_pair(lf.textEnd, lf.bodyStart), test.lfOrCrLf);
    }
}

TEST(CgiHeaderBlock, StatusNumberIsItsLeadingDigits) {
    // Leading blanks and one sign are accepted, and reading stops at the first character that is
    // no digit. Text without leading digits gives 0, "0042" is read as decimal, and numbers beyond
    // the range of int stop at its limits.
    const std::pair<const char*, int> cases[] = {
        {"404 Not Found", 404}, {"  200", 200},     {"\t301 x", 301}, {"+302", 302},
        {"-5 odd", -5},          {"Fine Thanks", 0}, {"", 0},          {"0042", 42},
        {"20x0", 20},            {"99999999999999999999", INT_MAX},    {"-99999999999999999999", INT_MIN},
    };
    for (const auto& [text, number] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseStatusNumber(text), number);
    }
}

TEST(CgiResponseHead, PlainOutputIs200WithTheFixedLinesFirst) {
    HeaderList headers = List({{"Content-Type", "text/html"}, {"X-Two", "2"}});
    // No expected status is -1, so the check below fails if the call leaves the variable unset.
    int status = -1;
    std::string head = BuildCgiResponseHead(headers, kDate, status);
    EXPECT_EQ(head, "HTTP/1.0 200 OK\r\n" + kFixedLines + "Content-Type: text/html\r\nX-Two: 2\r\n\r\n");
    EXPECT_EQ(status, 200);
}

TEST(CgiResponseHead, StatusAndLocationDecideTheStatusLine) {
    struct Case {
        Pairs headers;
        std::string statusLine;
        int status;
        std::string relayed;
    };
    // Location alone makes the answer a 302, but a Status header wins over it, wherever it stands
    // and in whatever case its name is written. Its text goes into the status line unchanged, so
    // "Fine Thanks" is sent as it is while the reported number is 0.
    const Case cases[] = {
        {{{"Content-Type", "text/plain"}, {"status", "404 Not Found"}, {"X-Order", "after"}},
         "HTTP/1.0 404 Not Found\r\n", 404, "Content-Type: text/plain\r\nX-Order: after\r\n"},
        {{{"Location", "http://h/x"}}, "HTTP/1.0 302 Moved Temporarily\r\n", 302, "Location: http://h/x\r\n"},
        {{{"Location", "/moved"}, {"Status", "301 Moved Permanently"}},
         "HTTP/1.0 301 Moved Permanently\r\n", 301, "Location: /moved\r\n"},
        {{{"Status", "Fine Thanks"}}, "HTTP/1.0 Fine Thanks\r\n", 0, ""},
        // Only the first Status is taken out; a second one is relayed.
        {{{"Status", "201 Created"}, {"STATUS", "500 Oops"}}, "HTTP/1.0 201 Created\r\n", 201,
         "STATUS: 500 Oops\r\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.statusLine);
        HeaderList headers = List(test.headers);
        int status = -1;
        // The relayed headers keep their order without the Status that was used, and the last CR
        // LF is the empty line that ends the head.
        EXPECT_EQ(BuildCgiResponseHead(headers, kDate, status),
                  test.statusLine + kFixedLines + test.relayed + "\r\n");
        EXPECT_EQ(status, test.status);
    }
}

}  // namespace
