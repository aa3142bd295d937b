/*
 * Sends raw request bytes from a client socket and checks what ReadRequest makes of them on the
 * accepted connection: the status it raises, the fields it fills and the bytes it leaves unread.
 * Parse is the common path; it turns a thrown status into a return value, so a refused request can
 * still be inspected field by field. A table covers the syntax of request and header lines, one
 * test per row. Separate tests cover leftover input, time-outs and the bounds on the head, and
 * time-outs have to be set before parsing starts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connection_fixture.h"
#include "platform/error_codes.h"

namespace {

using namespace std::string_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

class ReadRequestTest : public AcceptedConnection {
protected:
    // Sends raw (then ends the client's side unless told not to) and parses;
    // 0 when ReadRequest returned, else the raised status.
    int Parse(const std::string& raw, bool endAfter = true) {
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(SendText(client, raw));
        // Closes the sending direction only. A parser that wants more input then sees the end of
        // the stream at once instead of waiting for its time-out.
        if (endAfter) ::shutdown(client, SHUT_WR);
        try {
            connection.ReadRequest();
        } catch (int status) {
            return status;
        }
        return 0;
    }

    // Copies the entries in their stored order, so the comparison covers order and duplicates as
    // well as content.
    Headers ParsedHeaders() const {
        Headers list;
        for (const auto& entry : connection.headers) list.push_back(entry);
        return list;
    }
};

// One request and the state expected after it. The fields are also compared for failing requests,
// where they show how far parsing got.
struct ParseCase {
    const char* label;
    std::string raw;
    int status;
    std::string method;
    std::string url;
    std::string query;
    Headers headers;
};

// The list is built on the first call and then stays in place, so test indexes and references into
// it remain valid.
const std::vector<ParseCase>& ParseCases() {
    // Escapes are decoded after the split at '?' and spaces, so %3F and %20 stay in the url. In
    // "/%%41" the first '%' has no two hex digits after it and stays, then %41 becomes 'A', giving
    // "/%A". Header lines split at the first colon: blanks before the value go, those after it or
    // in the name stay, and a line without a value or colon is dropped. Texts with a NUL need the
    // s suffix, or the string would end there.
    static const std::vector<ParseCase> cases = {
        {"escapes decoded, query kept raw", "GET /a%20b?x=1%202 HTTP/1.0\r\nHost: x\r\n\r\n", 0, "GET", "/a b",
         "x=1%202", {{"Host", "x"}}},
        {"method case kept", "get /x HTTP/1.0\r\n\r\n", 0, "get", "/x", "", {}},
        {"empty method", " /x HTTP/1.0\r\n\r\n", 0, "", "/x", "", {}},
        {"two spaces give an empty url", "GET  /x HTTP/1.0\r\nA: 1\r\n\r\n", 0, "GET", "", "", {{"A", "1"}}},
        {"percent at the end stays", "GET /100% HTTP/1.0\r\n\r\n", 0, "GET", "/100%", "", {}},
        {"percent with one digit stays", "GET /%4 HTTP/1.0\r\n\r\n", 0, "GET", "/%4", "", {}},
        {"percent with a non-digit stays", "GET /%4g%g4 HTTP/1.0\r\n\r\n", 0, "GET", "/%4g%g4", "", {}},
        {"percent before an escape", "GET /%%41 HTTP/1.0\r\n\r\n", 0, "GET", "/%A", "", {}},
        {"upper and lower hex", "GET /%41%6a%6A HTTP/1.0\r\n\r\n", 0, "GET", "/Ajj", "", {}},
        {"escaped slash stays in the url", "GET /%2F HTTP/1.0\r\n\r\n", 0, "GET", "//", "", {}},
        {"escaped question mark is no query", "GET /%3F HTTP/1.0\r\n\r\n", 0, "GET", "/?", "", {}},
        {"escaped space is no end", "GET /a%20b%20c HTTP/1.0\r\n\r\n", 0, "GET", "/a b c", "", {}},
        {"plus is kept", "GET /a+b HTTP/1.0\r\n\r\n", 0, "GET", "/a+b", "", {}},
        {"empty query", "GET /x? HTTP/1.0\r\n\r\n", 0, "GET", "/x", "", {}},
        {"second question mark is query text", "GET /x?a=1?b HTTP/1.0\r\n\r\n", 0, "GET", "/x", "a=1?b", {}},
        {"simple request with a query", "GET /x?q=1\r\n", 0, "GET", "/x", "q=1", {}},
        {"bare LF line ends", "GET / HTTP/1.0\nHost: a\n\n", 0, "GET", "/", "", {{"Host", "a"}}},
        {"header line forms",
         "GET / HTTP/1.0\r\n"
         "Host:\r\n"
         "Empty: \t \r\n"
         "Spaced:   www\r\n"
         "Tabbed:\tv\r\n"
         "X-A : 1\r\n"
         "No colon here\r\n"
         "A:b:c\r\n"
         "Trail: v  \r\n"
         "\tfolded: f\r\n"
         " continuation without colon\r\n"
         ":nameless\r\n"
         "\r\n",
         0, "GET", "/", "",
         {{"Spaced", "www"}, {"Tabbed", "v"}, {"X-A ", "1"}, {"A", "b:c"}, {"Trail", "v  "}, {"\tfolded", "f"},
          {"", "nameless"}}},
        {"duplicate headers stay", "GET / HTTP/1.0\r\nCookie: a=1\r\nCookie: b=2\r\n\r\n", 0, "GET", "/", "",
         {{"Cookie", "a=1"}, {"Cookie", "b=2"}}},
        {"one word", "GET\r\n\r\n", 400, "GET", "", "", {}},
        {"one word without line end", "INDEX", 400, "INDEX", "", "", {}},
        {"NUL in the request line", "GET /a\0b HTTP/1.0\r\n\r\n"s, 400, "", "", "", {}},
        {"NUL in the method", "G\0T /a HTTP/1.0\r\n\r\n"s, 400, "", "", "", {}},
        {"escaped NUL in the path", "GET /index.html%00.exe HTTP/1.0\r\n\r\n", 400, "GET", "/index.html\0.exe"s, "",
         {}},
        {"escaped NUL in the query stays text", "GET /x?a=%00 HTTP/1.0\r\n\r\n", 0, "GET", "/x", "a=%00", {}},
        {"NUL in a header value", "GET / HTTP/1.0\r\nA: 1\r\nX: a\0LD_PRELOAD=x\r\n\r\n"s, 400, "GET", "/", "",
         {{"A", "1"}}},
        {"NUL in a header line without colon", "GET / HTTP/1.0\r\nab\0cd\r\n\r\n"s, 400, "GET", "/", "", {}},
        {"closed before the empty line", "GET / HTTP/1.0\r\nHost: x\r\n", 500, "GET", "/", "", {{"Host", "x"}}},
        {"closed inside the request line", "GET /part", 0, "GET", "/part", "", {}},
    };
    return cases;
}

// The parameter is an index into ParseCases(), added to the plain fixture so that Parse and
// ParsedHeaders stay usable.
class ReadRequestTable : public ReadRequestTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ReadRequestTable, Parses) {
    const ParseCase& c = ParseCases()[GetParam()];
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Parse(c.raw), c.status);
    // Rows that expect a method despite the 400, such as "GET" alone, go on to the field checks.
    if (c.status == 400 && c.method.empty() && c.url.empty()) return;  // refused before the fields
    EXPECT_EQ(connection.method, c.method);
    EXPECT_EQ(connection.url, c.url);
    EXPECT_EQ(connection.queryString, c.query);
    EXPECT_EQ(ParsedHeaders(), c.headers);
}

// Range leaves out its end value, so the indexes run from 0 to size - 1 and new rows are picked up
// without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, ReadRequestTable, ::testing::Range<size_t>(0, ParseCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // Test names may hold only letters, digits and underscores: "one
                             // word" becomes "one_word". Labels must still differ after this
                             // replacement, since names have to be unique.
                             std::string name;
                             for (char ch : std::string(ParseCases()[info.param].label)) {
                                 // isalnum is undefined for negative values, hence the cast.
                                 name += (isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
                             }
                             return name;
                         });

TEST_F(ReadRequestTest, RequestLineIsKeptAsReceived) {
    EXPECT_EQ(Parse("GET /a%20b?x HTTP/1.0\r\n\r\n"), 0);
    EXPECT_EQ(connection.requestLine, "GET /a%20b?x HTTP/1.0");
}

// Without a version after the url no header lines are read, so the Host line is still there for
// the next ReadLine.
TEST_F(ReadRequestTest, SimpleRequestLeavesTheRestUnread) {
    EXPECT_EQ(Parse("GET /index.html\r\nHost: x\r\n\r\n"), 0);
    EXPECT_EQ(connection.url, "/index.html");
    EXPECT_TRUE(connection.headers.empty());
    char line[4096];
    ASSERT_NE(connection.ReadLine(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "Host: x");
}

TEST_F(ReadRequestTest, BodyBytesStayInTheBuffer) {
    EXPECT_EQ(Parse("POST /p HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello"), 0);
    // The bytes between readPos and dataEnd have been received but not consumed; the five body
    // bytes must be exactly those.
    EXPECT_EQ(std::string(connection.readPos, connection.dataEnd), "hello");
}

TEST_F(ReadRequestTest, OverlongRequestLineIsCutAndItsRestIsAHeaderLine) {
    EXPECT_EQ(Parse("GET /" + std::string(5000, 'a') + " HTTP/1.0\r\nHost: h\r\n\r\n"), 0);
    // The first 4095 bytes hold no second space: a simple request.
    EXPECT_EQ(connection.url, "/" + std::string(4090, 'a'));
    // "GET /" takes 5 bytes, so 4090 of the 5000 letters fit into the 4095 that are kept.
    EXPECT_EQ(connection.requestLine.size(), 4095u);
}

TEST_F(ReadRequestTest, ClientClosingEarlyGives500AndMessage1670WithError0) {
    EXPECT_EQ(Parse("GET / HTTP/1.0\r\nHost: x\r\n"), 500);
    // An orderly close is no socket error, so the message carries 0, and the request line read
    // before it is kept.
    EXPECT_EQ(connection.lastError, 0);
    EXPECT_TRUE(sink.Contains("[t] Winsock receive error: 0.\r\n")) << sink.Text();
    EXPECT_EQ(connection.requestLine, "GET / HTTP/1.0");
}

TEST_F(ReadRequestTest, SilentClientGives408WithoutAMessage) {
    // A short time-out keeps the test quick. The client must stay open, or this would be the early
    // close that gives 500.
    connection.SetTimeouts(200, 200);
    EXPECT_EQ(Parse("", false), 408);
    EXPECT_EQ(connection.lastError, WSAETIMEDOUT);
    EXPECT_EQ(sink.Text(), "");
}

TEST_F(ReadRequestTest, ClientStoppingInsideTheHeadersGives408) {
    connection.SetTimeouts(200, 200);
    // The time-out strikes after the request line was stored, so that line is still available.
    EXPECT_EQ(Parse("GET / HTTP/1.0\r\nHost: x\r\n", false), 408);
    EXPECT_EQ(connection.requestLine, "GET / HTTP/1.0");
}

TEST_F(ReadRequestTest, HeadTrickledPastOneTimeOutInAllGives408) {
    connection.SetTimeouts(400, 400);
    // Every line comes well within the receive time-out; only the bound on
    // the whole head ends it.
    std::thread talker([&] {
        // The lines would take about 40 * 50 = 2000 ms in all, five times the 400 ms allowed,
        // while each gap is only an eighth of it.
        SendText(client, "GET / HTTP/1.0\r\n");
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // A failed send means the other side is gone, so the rest is not attempted.
            if (!SendText(client, "X-Slow: " + std::to_string(i) + "\r\n")) break;
        }
        SendText(client, "\r\n");
    });
    int status = 0;
    // Parse cannot be used here, because it sends everything before it reads; this test needs both
    // at once.
    try {
        connection.ReadRequest();
    } catch (int raised) {
        status = raised;
    }
    // Joined before the checks, since destroying a thread that is still joinable ends the program.
    talker.join();
    EXPECT_EQ(status, 408);
    EXPECT_EQ(connection.requestLine, "GET / HTTP/1.0");
}

// Builds a complete head with count short header lines, named H0, H1 and so on, and the closing
// empty line.
std::string HeadWithHeaderLines(int count) {
    std::string head = "GET / HTTP/1.0\r\n";
    for (int i = 0; i < count; ++i) head += "H" + std::to_string(i) + ": v\r\n";
    return head + "\r\n";
}

TEST_F(ReadRequestTest, HeaderLinesUpToTheBoundAreRead) {
    EXPECT_EQ(Parse(HeadWithHeaderLines(HttpConnection::kMaxHeaderLines)), 0);
    EXPECT_EQ(connection.headers.size(), static_cast<size_t>(HttpConnection::kMaxHeaderLines));
}

TEST_F(ReadRequestTest, OneHeaderLineBeyondTheBoundIs400) {
    EXPECT_EQ(Parse(HeadWithHeaderLines(HttpConnection::kMaxHeaderLines + 1)), 400);
}

TEST_F(ReadRequestTest, IgnoredLinesCountTowardsTheBound) {
    std::string head = "GET / HTTP/1.0\r\n";
    // The <= makes one line more than the bound. None of them has a colon, so none would be
    // stored, yet each counts.
    for (int i = 0; i <= HttpConnection::kMaxHeaderLines; ++i) head += "no colon\r\n";
    EXPECT_EQ(Parse(head + "\r\n"), 400);
}

TEST_F(ReadRequestTest, HeadBytesAreBounded) {
    // Few lines, but more bytes in all than the bound allows.
    std::string head = "GET / HTTP/1.0\r\n";
    // 3 + 4000 + 2 = 4005 bytes a line.
    const std::string line = "X: " + std::string(4000, 'v') + "\r\n";
    while (head.size() + line.size() <= static_cast<size_t>(HttpConnection::kMaxHeadBytes)) head += line;
    // The loop stops at the last line that fits, so this one crosses the bound.
    head += line;
    // Makes sure the bound on lines cannot be what causes the 400.
    ASSERT_LT(head.size() / line.size(), static_cast<size_t>(HttpConnection::kMaxHeaderLines));
    EXPECT_EQ(Parse(head + "\r\n", false), 400);
}

TEST_F(ReadRequestTest, HeadJustInsideTheByteBoundIsRead) {
    std::string head = "GET / HTTP/1.0\r\n";
    const std::string line = "X: " + std::string(4000, 'v') + "\r\n";
    while (head.size() + line.size() + 2 <= static_cast<size_t>(HttpConnection::kMaxHeadBytes)) head += line;
    // The 7 bytes are ": v\r\n" and the closing "\r\n", so the head ends exactly on the bound. The
    // loop must leave at least that many free.
    head += std::string(HttpConnection::kMaxHeadBytes - head.size() - 7, 'p') + ": v\r\n";
    head += "\r\n";
    ASSERT_EQ(head.size(), static_cast<size_t>(HttpConnection::kMaxHeadBytes));
    EXPECT_EQ(Parse(head), 0);
}

// A byte that is no hex digit gives 0, the same as '0', so the result alone cannot tell whether a
// digit was valid.
TEST(HexDigitValue, AllByteValues) {
    for (int c = 0; c < 256; ++c) {
        int expected = 0;
        if (c >= '0' && c <= '9') expected = c - '0';
        if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
        EXPECT_EQ(HexDigitValue(static_cast<char>(c)), expected) << c;
    }
}

}  // namespace
