/*
 * Sends raw request bytes over a loopback connection and checks what ReadRequest makes of them:
 * the parsed fields, or the status it raises as an int. A table of short requests covers the
 * syntax, and separate tests cover the line length, the number of header lines, the bytes of the
 * whole head and the time-outs. Client and server side live in one process, so a test either sends
 * everything before it reads or sends from a second thread while the main one reads. A connection
 * parses one request here; tests with several cases accept a new connection for each.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/connection_fixture.h"
#include "platform/error_codes.h"

namespace {

using namespace std::string_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

class ReadRequestTest : public AcceptedConnection {
protected:
    // Sends raw (then ends the client's side unless told not to) and parses;
    // 0 when ReadRequest returned, else the raised status.
    int Parse(const std::string& raw, bool endAfter = true) {
        // The send ends before the read starts on the same thread, so raw has to fit into what the
        // sockets buffer. ParseOn sends from a second thread instead.
        EXPECT_TRUE(SendText(client, raw));
        // Ends only the sending direction: the server reads what was sent and then meets the end
        // of the stream. Tests of the time-outs pass false, because an ended stream would finish
        // the read before the time runs out.
        if (endAfter) ::shutdown(client, SHUT_WR);
        return Read(connection);
    }

    // Another connection from the same listener, for cases that each need
    // a fresh stream; its client replaces the fixture's.
    void AcceptAgain(HttpConnection& other) {
        if (client >= 0) ::close(client);
        // The connect completes against the listening socket before anyone accepts, so one thread
        // can do both, in this order.
        client = ConnectLoopback(listener.port);
        ASSERT_GE(client, 0);
        // The log of the new connection goes to the same sink as that of the fixture's.
        RecordLogOf(other, sink);
        ASSERT_TRUE(other.Accept(listener.socket, &other.clientAddress));
        other.SetTimeouts(5000, 5000);
    }
    // ReadRequest on a connection: 0 when it returned, else the raised status.
    static int Read(HttpConnection& on) {
        // Only an int counts as a status. Any other exception passes through and fails the test.
        try {
            on.ReadRequest();
        } catch (int status) {
            return status;
        }
        return 0;
    }
    int ParseOn(HttpConnection& other, const std::string& raw) {
        // Sender and reader run side by side. The join comes before the return, so raw and client
        // outlive the thread that refers to them.
        std::thread sender([&] {
            SendText(client, raw);
            ::shutdown(client, SHUT_WR);
        });
        const int status = Read(other);
        sender.join();
        return status;
    }

    // Copies the headers in their stored order, so a comparison also checks order, duplicates and
    // the exact spelling of the names.
    Headers ParsedHeaders() const {
        Headers list;
        for (const auto& entry : connection.headers) list.push_back(entry);
        return list;
    }
};

// One request and what the connection holds afterwards. A status of 0 means that ReadRequest
// returned. For a refused request the fields state what had been parsed by then, such as the
// method "GET" of a line with one word.
struct ParseCase {
    const char* label;
    std::string raw;
    int status;
    std::string method;
    std::string url;
    std::string query;
    Headers headers;
};

// The list is built on the first call and returned by reference, so the index range, the test
// names and the test bodies all use the same entries.
const std::vector<ParseCase>& ParseCases() {
    // Some results worth tracing: in "/%%41" the first percent is not followed by two hex digits
    // and stays, then %41 becomes 'A', giving "/%A". In "GET  /x" the second space ends the url at
    // once, so it is empty. Header lines with no value ("Host:") or no colon are dropped, while a
    // name keeps its blanks ("X-A ") and a line starting with a tab is a header of its own, not a
    // continuation.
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
        // A bare CR ends no line: what follows it must not pass for part
        // of the request line (the access log shows it) or of a header.
        {"bare CR inside the request line", "GET / HTTP/1.0\rAuthorization: Basic YTpi\r\n\r\n", 400, "", "", "",
         {}},
        {"bare CR inside a header line", "GET / HTTP/1.0\r\nA: 1\rX-Forwarded-For: 1.2.3.4\r\n\r\n", 400, "GET", "/",
         "", {}},
        {"CR CR LF ends the request line with a bare CR", "GET / HTTP/1.0\r\r\n\r\n", 400, "", "", "", {}},
    };
    return cases;
}

// The parameter is an index into ParseCases(), from which both the test and the name generator
// fetch the case.
class ReadRequestTable : public ReadRequestTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ReadRequestTable, Parses) {
    const ParseCase& c = ParseCases()[GetParam()];
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Parse(c.raw), c.status);
    // A refusal with an empty method and url ends the check here. To have its fields compared, a
    // 400 case must name at least one of the two, as "one word" does with its method.
    if (c.status == 400 && c.method.empty() && c.url.empty()) return;  // refused before the fields
    EXPECT_EQ(connection.method, c.method);
    EXPECT_EQ(connection.url, c.url);
    EXPECT_EQ(connection.queryString, c.query);
    EXPECT_EQ(ParsedHeaders(), c.headers);
}

// Range leaves out its end value, so the last index is the size less one.
INSTANTIATE_TEST_SUITE_P(Cases, ReadRequestTable, ::testing::Range<size_t>(0, ParseCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // gtest takes only letters, digits and underscores in a test name,
                             // and each name once. "bare LF line ends" becomes
                             // "bare_LF_line_ends"; labels that differ only in punctuation would
                             // collide.
                             std::string name;
                             for (char ch : std::string(ParseCases()[info.param].label)) {
                                 // isalnum is undefined for negative values, which a plain char
                                 // may hold, hence the cast.
                                 name += (isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
                             }
                             return name;
                         });

TEST_F(ReadRequestTest, RequestLineIsKeptAsReceived) {
    EXPECT_EQ(Parse("GET /a%20b?x HTTP/1.0\r\n\r\n"), 0);
    // The url is decoded, but the request line keeps its "%20" and its query; only the line end is
    // gone.
    EXPECT_EQ(connection.requestLine, "GET /a%20b?x HTTP/1.0");
}

// A request line without a version is a whole request: no header lines are read after it.
TEST_F(ReadRequestTest, SimpleRequestLeavesTheRestUnread) {
    EXPECT_EQ(Parse("GET /index.html\r\nHost: x\r\n\r\n"), 0);
    EXPECT_EQ(connection.url, "/index.html");
    EXPECT_TRUE(connection.headers.empty());
    char line[4096];
    // Reading on from the same connection gives the line behind the request line, which shows that
    // it was neither consumed nor lost.
    ASSERT_NE(connection.ReadLine(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "Host: x");
}

TEST_F(ReadRequestTest, BodyBytesStayInTheBuffer) {
    EXPECT_EQ(Parse("POST /p HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello"), 0);
    // The range from readPos to dataEnd holds the bytes received but not yet used. The body
    // arrived together with the head, so whoever reads the body must take these bytes before it
    // receives more.
    EXPECT_EQ(std::string(connection.readPos, connection.dataEnd), "hello");
}

// Request lines and header lines of every length around the 4095 bytes a
// line may hold: a line end right behind a full line belongs to it, and a
// longer line is refused instead of being cut and read again as a new line
// (which ended the head early or made a simple request of it, so a proxy
// header behind it was never seen).
TEST_F(ReadRequestTest, LinesAroundTheLineBufferSize) {
    // Both lengths leave out the line end.
    struct Case {
        int requestLineLength;
        int headerLineLength;  // 0: no long header line
        const char* lineEnd;
        int status;
    };
    // Either kind of line passes with 4095 bytes and is refused with 4096, whatever its line end.
    // At 4094 with CR LF the CR is byte 4095, so the LF lies just behind a full line; at 4095 the
    // whole line end does.
    const Case cases[] = {
        {4093, 0, "\r\n", 0}, {4094, 0, "\r\n", 0}, {4095, 0, "\r\n", 0}, {4094, 0, "\n", 0},
        {4095, 0, "\n", 0},    {4096, 0, "\r\n", 400}, {4096, 0, "\n", 400}, {5000, 0, "\r\n", 400},
        {20, 4094, "\r\n", 0}, {20, 4095, "\r\n", 0}, {20, 4095, "\n", 0},   {20, 4096, "\r\n", 400},
        {20, 9000, "\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.requestLineLength) + "/" + std::to_string(c.headerLineLength) +
                     (c.lineEnd[0] == '\r' ? " CR LF" : " LF"));
        // A refused request leaves unread bytes behind and the client has ended its side, so each
        // case needs a connection of its own.
        HttpConnection fresh;
        AcceptAgain(fresh);
        // "GET ", "/" and " HTTP/1.0" take 4 + 1 + 9 = 14 bytes. A length of 20 therefore gives
        // "/" and six 'a'.
        const std::string target = "/" + std::string(static_cast<size_t>(c.requestLineLength) - 14, 'a');
        std::string head = "GET " + target + " HTTP/1.0" + c.lineEnd;
        ASSERT_EQ(head.size(), static_cast<size_t>(c.requestLineLength) + std::strlen(c.lineEnd));
        if (c.headerLineLength > 0) {
            // The 8 bytes taken off are those of "X-Long: ".
            head += "X-Long: " + std::string(static_cast<size_t>(c.headerLineLength) - 8, 'h') + c.lineEnd;
        }
        // This last header shows that the head was read on correctly behind the long line.
        head += std::string("X-Forwarded-For: 203.0.113.9") + c.lineEnd + c.lineEnd;
        EXPECT_EQ(ParseOn(fresh, head), c.status);
        if (c.status != 0) continue;
        EXPECT_EQ(fresh.url, target);
        EXPECT_EQ(fresh.requestLine.size(), static_cast<size_t>(c.requestLineLength));
        EXPECT_EQ(fresh.headers.Value("X-Forwarded-For"), "203.0.113.9");
        EXPECT_EQ(fresh.headers.size(), c.headerLineLength > 0 ? 2u : 1u);
    }
}

TEST_F(ReadRequestTest, LineEndArrivingAfterAFullLineInALaterPieceBelongsToIt) {
    for (const char* split : {"", "\r"}) {
        SCOPED_TRACE(split[0] == '\0' ? "CR LF later" : "LF later");
        HttpConnection fresh;
        AcceptAgain(fresh);
        // Both variants send exactly 4095 bytes: 4081 'a' without a CR, or 4080 'a' with the CR as
        // the last byte. The line is full while its end is still to come.
        const std::string line = "GET /" + std::string(4095 - 14 - std::strlen(split), 'a') + " HTTP/1.0" + split;
        ASSERT_TRUE(SendText(client, line));
        std::thread later([&] {
            // The pause lets the reader use up the first piece and wait for more. It is far below
            // the time-out AcceptAgain sets.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            SendText(client, std::string(split[0] == '\0' ? "\r\n" : "\n") + "X-Real-IP: 203.0.113.9\r\n\r\n");
        });
        const int status = Read(fresh);
        later.join();
        EXPECT_EQ(status, 0);
        // If the late line end were taken for an empty line, the head would end there and this
        // header would be missing.
        EXPECT_EQ(fresh.headers.Value("X-Real-IP"), "203.0.113.9");
    }
}

TEST_F(ReadRequestTest, RequestLineWithABareCrIsLoggedOnlyUpToIt) {
    EXPECT_EQ(Parse("GET /index.html HTTP/1.0\rAuthorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n"), 400);
    // The line is recorded although the request is refused, but only the 24 characters before the
    // CR.
    EXPECT_EQ(connection.requestLine, "GET /index.html HTTP/1.0");
}

TEST_F(ReadRequestTest, ClientClosingEarlyGives500AndMessage1670WithError0) {
    EXPECT_EQ(Parse("GET / HTTP/1.0\r\nHost: x\r\n"), 500);
    // A client that closes in order causes no socket error, so the code is 0, and the message is
    // logged with that 0.
    EXPECT_EQ(connection.lastError, 0);
    EXPECT_TRUE(sink.Contains("[t] Winsock receive error: 0.\r\n")) << sink.Text();
    EXPECT_EQ(connection.requestLine, "GET / HTTP/1.0");
}

TEST_F(ReadRequestTest, SilentClientGives408WithoutAMessage) {
    connection.SetTimeouts(200, 200);
    // Nothing is sent and the stream stays open, so only the receive time-out can end the read.
    EXPECT_EQ(Parse("", false), 408);
    EXPECT_EQ(connection.lastError, platform::kSocketTimedOut);
    EXPECT_EQ(sink.Text(), "");
}

TEST_F(ReadRequestTest, ClientStoppingInsideTheHeadersGives408) {
    connection.SetTimeouts(200, 200);
    EXPECT_EQ(Parse("GET / HTTP/1.0\r\nHost: x\r\n", false), 408);
    // The request line was complete before the time ran out and stays available.
    EXPECT_EQ(connection.requestLine, "GET / HTTP/1.0");
}

// A request line that trickles in a byte at a time, never ending: the
// head's one time-out in all ends it, not a fresh time-out per receive, and
// what came of the line is kept for the access log.
TEST_F(ReadRequestTest, RequestLineTrickledWithoutAnEndGives408WithinTheHeadBound) {
    connection.SetTimeouts(400, 400);
    // 14 + 200 = 214 bytes, about 10.7 s at 50 ms each. With a bound of 400 ms roughly eight of
    // them arrive.
    const std::string line = "GET /trickled/" + std::string(200, 't');
    std::atomic<bool> stop{false};
    std::atomic<size_t> sent{0};
    std::thread talker([&] {
        // 50 ms a byte: the whole line would take more than 10 s.
        for (size_t i = 0; i < line.size() && !stop; ++i) {
            if (!SendText(client, line.substr(i, 1))) break;
            sent = i + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const int status = Read(connection);
    // Set before the join, or the test would wait until the whole line had been sent.
    stop = true;
    talker.join();
    EXPECT_EQ(status, 408);
    EXPECT_EQ(connection.lastError, platform::kSocketTimedOut);
    EXPECT_LT(sent.load(), line.size()) << "the bound came only after the whole line";
    // An empty request line would pass the prefix comparison below, so it is ruled out first.
    EXPECT_GT(connection.requestLine.size(), 0u);
    // How many bytes came depends on timing, so the line is compared with a prefix of its own
    // length.
    EXPECT_EQ(connection.requestLine, line.substr(0, connection.requestLine.size()));
}

TEST_F(ReadRequestTest, HeadTrickledPastOneTimeOutInAllGives408) {
    connection.SetTimeouts(400, 400);
    // Every line comes well within the receive time-out; only the bound on
    // the whole head ends it.
    std::thread talker([&] {
        SendText(client, "GET / HTTP/1.0\r\n");
        // 40 lines at 50 ms take about 2 s, five times the 400 ms allowed, though no single wait
        // comes near that limit.
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!SendText(client, "X-Slow: " + std::to_string(i) + "\r\n")) break;
        }
        SendText(client, "\r\n");
    });
    const int status = Read(connection);
    talker.join();
    EXPECT_EQ(status, 408);
    EXPECT_EQ(connection.requestLine, "GET / HTTP/1.0");
}

// The count covers the header lines alone, not the request line or the closing empty line. Each
// has its own name: H0, H1 and so on.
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
    // With <= the loop adds one line more than the bound. None has a colon, so no header is
    // stored: the bound counts lines read, not headers kept.
    for (int i = 0; i <= HttpConnection::kMaxHeaderLines; ++i) head += "no colon\r\n";
    EXPECT_EQ(Parse(head + "\r\n"), 400);
}

TEST_F(ReadRequestTest, HeadBytesAreBounded) {
    // Few lines, but more bytes in all than the bound allows.
    std::string head = "GET / HTTP/1.0\r\n";
    // 3 + 4000 + 2 = 4005 bytes, short enough that the limit on a single line does not refuse it
    // first.
    const std::string line = "X: " + std::string(4000, 'v') + "\r\n";
    while (head.size() + line.size() <= static_cast<size_t>(HttpConnection::kMaxHeadBytes)) head += line;
    // The loop stops where another line would pass the bound, so this one goes beyond it.
    head += line;
    // The quotient approximates the number of lines. It must stay below the line bound, or the 400
    // could come from there.
    ASSERT_LT(head.size() / line.size(), static_cast<size_t>(HttpConnection::kMaxHeaderLines));
    // The stream stays open, so the refusal cannot come from the client closing.
    EXPECT_EQ(Parse(head + "\r\n", false), 400);
}

TEST_F(ReadRequestTest, HeadJustInsideTheByteBoundIsRead) {
    std::string head = "GET / HTTP/1.0\r\n";
    const std::string line = "X: " + std::string(4000, 'v') + "\r\n";
    while (head.size() + line.size() + 2 <= static_cast<size_t>(HttpConnection::kMaxHeadBytes)) head += line;
    // Fills the head to the exact bound: the 7 bytes taken off are ": v" with its CR LF and the
    // closing empty line. With 1000 bytes left, 993 'p' + 5 + 2 make 1000. The loop must leave at
    // least 7 bytes for this to work.
    head += std::string(HttpConnection::kMaxHeadBytes - head.size() - 7, 'p') + ": v\r\n";
    head += "\r\n";
    ASSERT_EQ(head.size(), static_cast<size_t>(HttpConnection::kMaxHeadBytes));
    // The bound itself is still allowed.
    EXPECT_EQ(Parse(head), 0);
}

}  // namespace
