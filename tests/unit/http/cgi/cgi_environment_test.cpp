// The CGI environment block of a request, checked byte for byte.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "http/cgi/server_environment.h"
#include "http/http_connection.h"
#include "http/request_variables.h"
#include "platform/socket.h"
#include "support/entries.h"
#include "support/loopback_peer.h"

// Sets the fields and headers of a connection by hand, has it build its CGI environment and checks
// the resulting block. A block is a run of NAME=value entries, each ended by a zero byte, with one
// more zero byte to close it; Join writes such entries and Entries reads them back. What the
// server process passes on lies in the global ServerEnvironment, which comes first in the block,
// so the fixture empties it before a test and puts it back afterwards. The remaining tests check
// the helpers that choose the server's address, filter headers and form variable names.
extern char** environ;

namespace {

// Leaves out the closing zero byte: {"A=1", "B=2"} becomes 8 bytes, two entries of three
// characters and a terminator each. That is the form ServerEnvironment has, so the result can be
// assigned to it directly; a whole expected block needs one more zero byte added.
std::string Join(const std::vector<std::string>& entries) {
    std::string block;
    for (const std::string& entry : entries) {
        block += entry;
        block.push_back('\0');
    }
    return block;
}

// The entries of a block up to its closing empty string.
std::vector<std::string> Entries(const std::string& block) {
    std::vector<std::string> entries;
    size_t at = 0;
    // A zero byte at the start of an entry is the empty string that closes the block. For A=1 and
    // B=2 the starts are 0 and 4, and the zero byte at 8 ends the loop.
    while (at < block.size() && block[at] != '\0') {
        size_t end = block.find('\0', at);
        // An entry without a terminator runs to the end of the data; the next start then lies
        // beyond the size and ends the loop.
        if (end == std::string::npos) end = block.size();
        entries.push_back(block.substr(at, end - at));
        at = end + 1;
    }
    return entries;
}

// Restores the captured server environment after a test that sets it.
class CgiEnvironmentTest : public ::testing::Test {
protected:
    // The copy must come before the clear, or TearDown would restore an empty string. With nothing
    // inherited, the block starts with the request's own entries.
    void SetUp() override { saved = ServerEnvironment; ServerEnvironment.clear(); }
    void TearDown() override { ServerEnvironment = saved; }
    std::string saved;
};

TEST_F(CgiEnvironmentTest, AuthenticatedPostGivesTheWholeBlockInOrder) {
    // PATH_INFO is also set by the request below, so the expected block holds it twice: the
    // inherited entry is neither replaced nor removed.
    ServerEnvironment = Join({"PATH=/bin", "PATH_INFO=/inherited"});
    LoopbackConnection net("127.0.0.2");
    HttpConnection c;
    ASSERT_TRUE(c.Accept(net.listener.socket, nullptr));
    // Accept was given no place for the peer's address, so the test sets one; REMOTE_ADDR must
    // come from this field and not from the loopback socket.
    c.clientAddress = platform::ParseIPv4("10.1.2.3");
    c.method = "POST";
    c.queryString = "a=1&b=%20";
    c.scriptName = "/env.exe";
    c.pathInfo = "/more";
    c.pathTranslated = "/site/more";
    // A user name marks the request as authenticated: AUTH_TYPE and REMOTE_USER appear, and the
    // Authorization header below is held back from the program.
    c.remoteUser = "alice";
    c.headers.Append("Host", "example.test:8080");
    c.headers.Append("User-Agent", "tester/1");
    c.headers.Append("authorization", "Basic YWxpY2U6c2VjcmV0");
    c.headers.Append("Content-Length", "5");
    c.headers.Append("Content-Type", "text/plain");
    c.headers.Append("x-my-header", "v a l");
    // Must leave no entry, because HTTP_PROXY is a variable that many HTTP clients read as their
    // own proxy setting.
    c.headers.Append("Proxy", "http://attacker.test:3128");
    // Repeated headers are not merged: each gives its own HTTP_COOKIE entry, in the order
    // received.
    c.headers.Append("Cookie", "a=1");
    c.headers.Append("Cookie", "b=2");

    // The order is part of the check: inherited entries, then the fixed sequence of names, with
    // the HTTP_ entries between GATEWAY_INTERFACE and PATH_INFO in header order. SERVER_NAME and
    // SERVER_PORT come from the Host header, SERVER_ADDR from the socket.
    std::string expected = Join({"PATH=/bin",
                                 "PATH_INFO=/inherited",
                                 "AUTH_TYPE=Basic",
                                 "CONTENT_LENGTH=5",
                                 "CONTENT_TYPE=text/plain",
                                 "GATEWAY_INTERFACE=CGI/1.0",
                                 "HTTP_HOST=example.test:8080",
                                 "HTTP_USER_AGENT=tester/1",
                                 "HTTP_X_MY_HEADER=v a l",
                                 "HTTP_COOKIE=a=1",
                                 "HTTP_COOKIE=b=2",
                                 "PATH_INFO=/more",
                                 "PATH_TRANSLATED=/site/more",
                                 "QUERY_STRING=a=1&b=%20",
                                 "REMOTE_ADDR=10.1.2.3",
                                 "REMOTE_USER=alice",
                                 "REQUEST_METHOD=POST",
                                 "SCRIPT_NAME=/env.exe",
                                 "SERVER_NAME=example.test",
                                 "SERVER_ADDR=127.0.0.2",
                                 "SERVER_PORT=8080",
                                 "SERVER_PROTOCOL=HTTP/1.0",
                                 "SERVER_SOFTWARE=Korvane/2.0.6a"}) +
                           std::string(1, '\0');
    EXPECT_EQ(c.BuildCgiEnvironment(), expected);
}

TEST_F(CgiEnvironmentTest, MinimalRequestEndsInTwoNulsAndKeepsEmptyValues) {
    HttpConnection c;
    std::string block = c.BuildCgiEnvironment();
    // Fatal on failure, because with fewer than two bytes the subtraction below would wrap around
    // and substr would throw.
    ASSERT_GE(block.size(), 2u);
    EXPECT_EQ(block.substr(block.size() - 2), std::string(2, '\0'));
    // An empty entry would put two zero bytes side by side earlier, so the first such pair has to
    // be the one at the end.
    EXPECT_EQ(block.find(std::string(2, '\0')), block.size() - 2) << "no empty entry inside the block";
    auto entries = Entries(block);
    EXPECT_EQ(entries.front(), "GATEWAY_INTERFACE=CGI/1.0");
    EXPECT_TRUE(Has(entries, "QUERY_STRING="));
    EXPECT_TRUE(Has(entries, "REQUEST_METHOD="));
    EXPECT_TRUE(Has(entries, "SCRIPT_NAME="));
    EXPECT_TRUE(Has(entries, "REMOTE_ADDR=127.0.0.1"));
    EXPECT_EQ(entries.back(), "SERVER_SOFTWARE=Korvane/2.0.6a");
}

// A row changes a fresh connection through setUp, then lists whole entries that must be there and
// bare names that must not occur with any value.
struct EntryCase {
    const char* what;
    std::function<void(HttpConnection&)> setUp;
    std::vector<std::string> present;
    std::vector<std::string> absentNames;
};

TEST_F(CgiEnvironmentTest, EntriesFollowTheRequest) {
    const std::vector<EntryCase> cases = {
        {"GET without query carries an empty QUERY_STRING and no CONTENT_LENGTH",
         [](HttpConnection& c) {
             // The length is given but the method is not POST, so it shows up neither as
             // CONTENT_LENGTH nor under an HTTP_ name.
             c.method = "GET";
             c.headers.Append("Content-Length", "12");
         },
         {"QUERY_STRING=", "REQUEST_METHOD=GET"},
         {"CONTENT_LENGTH", "CONTENT_TYPE", "HTTP_CONTENT_LENGTH", "PATH_INFO", "PATH_TRANSLATED"}},
        {"post in lower case is not POST",
         [](HttpConnection& c) {
             // The method is compared with its case, unlike the header names.
             c.method = "post";
             c.headers.Append("Content-Length", "3");
         },
         {"REQUEST_METHOD=post"},
         {"CONTENT_LENGTH", "HTTP_CONTENT_LENGTH"}},
        {"content headers never become HTTP_ variables",
         [](HttpConnection& c) {
             c.method = "POST";
             c.headers.Append("content-length", "3");
             c.headers.Append("CONTENT-TYPE", "text/x");
         },
         {"CONTENT_LENGTH=3", "CONTENT_TYPE=text/x"},
         {"HTTP_CONTENT_LENGTH", "HTTP_CONTENT_TYPE"}},
        {"unauthenticated request passes Authorization on",
         [](HttpConnection& c) { c.headers.Append("Authorization", "Basic Ym9iOng="); },
         {"HTTP_AUTHORIZATION=Basic Ym9iOng="},
         {"AUTH_TYPE", "REMOTE_USER"}},
        {"the trusted local user counts as authenticated",
         [](HttpConnection& c) {
             c.remoteUser = "localhost";
             c.headers.Append("Authorization", "Basic Ym9iOng=");
         },
         {"AUTH_TYPE=Basic", "REMOTE_USER=localhost"},
         {"HTTP_AUTHORIZATION"}},
        {"a Proxy header in any case never becomes HTTP_PROXY",
         [](HttpConnection& c) {
             // HTTP_PROXY must be missing while HTTP_PROXY_THING stays, so both the filter and the
             // lookup have to compare whole names, not beginnings.
             c.headers.Append("proxy", "http://x");
             c.headers.Append("PROXY", "http://y");
             c.headers.Append("Proxy-Thing", "kept");
         },
         {"HTTP_PROXY_THING=kept"},
         {"HTTP_PROXY"}},
        {"header names: '-' becomes '_', letters upper case, other bytes stay",
         [](HttpConnection& c) {
             // Only ASCII letters are raised: the byte 0xE4 stays as it is while the x after it
             // becomes X.
             c.headers.Append("x-my-header", "1");
             c.headers.Append("a.b_c", "2");
             c.headers.Append("\xe4x", "3");
         },
         {"HTTP_X_MY_HEADER=1", "HTTP_A.B_C=2", "HTTP_\xe4X=3"},
         {}},
        {"values are copied unchanged",
         [](HttpConnection& c) {
             // The escape %41 is not decoded to A, and the blanks and the tab around the header
             // value are kept.
             c.queryString = "q=%41+b";
             c.headers.Append("X-Raw", "  a=b;c\t");
         },
         {"QUERY_STRING=q=%41+b", "HTTP_X_RAW=  a=b;c\t"},
         {}},
    };
    for (const EntryCase& test : cases) {
        SCOPED_TRACE(test.what);
        HttpConnection c;
        test.setUp(c);
        auto entries = Entries(c.BuildCgiEnvironment());
        for (const std::string& entry : test.present) EXPECT_TRUE(Has(entries, entry)) << entry;
        for (const std::string& name : test.absentNames) EXPECT_FALSE(HasName(entries, name)) << name;
    }
}

TEST_F(CgiEnvironmentTest, InheritedVariableStaysAheadOfTheRequestsOwn) {
    ServerEnvironment = Join({"PATH_INFO=/from-server", "QUERY_STRING=inherited"});
    HttpConnection c;
    c.pathInfo = "/from-request";
    c.queryString = "mine";
    auto entries = Entries(c.BuildCgiEnvironment());
    auto first = std::find(entries.begin(), entries.end(), "PATH_INFO=/from-server");
    auto second = std::find(entries.begin(), entries.end(), "PATH_INFO=/from-request");
    // Both entries must exist before their order means anything: a missing second one would be
    // end(), which any found entry precedes.
    ASSERT_NE(first, entries.end());
    ASSERT_NE(second, entries.end());
    // A program that searches the block from the front meets the inherited value first.
    EXPECT_LT(first, second);
    EXPECT_EQ(entries[0], "PATH_INFO=/from-server");
    EXPECT_EQ(entries[1], "QUERY_STRING=inherited");
    EXPECT_TRUE(Has(entries, "QUERY_STRING=mine"));
}

struct AddressCase {
    const char* host;  // null: no Host header
    const char* name;  // null: the local address
    const char* port;  // null: the local port
};

TEST(ServerAddress, FollowsTheHostHeaderAndTheLocalAddress) {
    // The Host value is split at its first colon, so "a:b:c" gives port "b:c". Without a colon the
    // port is 80, but a colon with nothing after it gives an empty port. With no Host header, name
    // and port both come from the socket.
    const AddressCase cases[] = {
        {nullptr, nullptr, nullptr},
        {"www.example.test:81", "www.example.test", "81"},
        {"www.example.test", "www.example.test", "80"},
        {"www.example.test:", "www.example.test", ""},
        {"a:b:c", "a", "b:c"},
        {":9", "", "9"},
    };
    for (const AddressCase& test : cases) {
        SCOPED_TRACE(test.host ? test.host : "(no Host)");
        LoopbackConnection peer("127.0.0.3");
        ASSERT_NE(peer.listener.port, 0);
        HttpConnection c;
        ASSERT_TRUE(c.Accept(peer.listener.socket, nullptr));
        if (test.host) {
            c.headers.Append("host", test.host);
            c.headers.Append("Host", "second.test:99");  // only the first counts
        }
        ServerAddress server = GetServerAddress(c);
        std::string localPort = std::to_string(peer.listener.port);
        EXPECT_EQ(server.name, test.name ? test.name : "127.0.0.3");
        EXPECT_EQ(server.address, "127.0.0.3");
        EXPECT_EQ(server.port, test.port ? test.port : localPort);

        // The block has to carry the same values that GetServerAddress returned for this
        // connection.
        auto entries = Entries(c.BuildCgiEnvironment());
        EXPECT_TRUE(Has(entries, "SERVER_NAME=" + server.name));
        EXPECT_TRUE(Has(entries, "SERVER_ADDR=127.0.0.3"));
        EXPECT_TRUE(Has(entries, "SERVER_PORT=" + server.port));
    }
}

TEST(ServerAddress, UnreadableLocalAddressStillGivesAllThree) {
    HttpConnection c;  // no socket at all
    ServerAddress server = GetServerAddress(c);
    EXPECT_EQ(server.name, "0.0.0.0");
    EXPECT_EQ(server.address, "0.0.0.0");
    EXPECT_EQ(server.port, "0");
    // A Host header replaces the name and, having no port, gives 80 in place of the socket's 0;
    // the address still depends on the socket alone.
    c.headers.Append("Host", "named.test");
    server = GetServerAddress(c);
    EXPECT_EQ(server.name, "named.test");
    EXPECT_EQ(server.address, "0.0.0.0");
    EXPECT_EQ(server.port, "80");
}

TEST(ForwardedHeaders, SkipOnlyWhatMustNotReachTheProgram) {
    HttpConnection c;
    EXPECT_TRUE(IsForwardedHeader("Authorization", c));
    EXPECT_TRUE(IsForwardedHeader("Accept", c));
    // One letter more than Content-Length, so a filter that compared only the beginning would
    // wrongly drop it.
    EXPECT_TRUE(IsForwardedHeader("Content-Lengths", c));
    EXPECT_TRUE(IsForwardedHeader("Proxy-Authorization", c));
    EXPECT_FALSE(IsForwardedHeader("content-length", c));
    EXPECT_FALSE(IsForwardedHeader("Content-type", c));
    EXPECT_FALSE(IsForwardedHeader("pRoXy", c));
    // The same header passed above while no user was set; the user name alone turns the answer.
    c.remoteUser = "u";
    EXPECT_FALSE(IsForwardedHeader("AUTHORIZATION", c));
    EXPECT_EQ(HttpVariableSuffix("x-my-header"), "X_MY_HEADER");
    EXPECT_EQ(HttpVariableSuffix("User-Agent"), "USER_AGENT");
    // A hyphen and an underscore both end up as an underscore, so two different header names can
    // give the same variable.
    EXPECT_EQ(HttpVariableSuffix("a1-_z"), "A1__Z");
}

TEST_F(CgiEnvironmentTest, CaptureTakesTheProcessEnvironmentOnce) {
    // Set before the capture, so that the captured text has a known entry to look for.
    ASSERT_EQ(setenv("KORVANE_CAPTURE_PROBE", "before", 1), 0);
    CaptureServerEnvironment();
    std::string expected;
    for (char** e = environ; *e != nullptr; ++e) expected += std::string(*e) + '\0';
    EXPECT_EQ(ServerEnvironment, expected);
    EXPECT_NE(ServerEnvironment.find(std::string("KORVANE_CAPTURE_PROBE=before") + '\0'), std::string::npos);
    ASSERT_FALSE(ServerEnvironment.empty());
    // The last two bytes are the end of the last entry and its terminator. A second zero byte here
    // would close the block before the request's own entries, which are appended after it.
    EXPECT_NE(ServerEnvironment.substr(ServerEnvironment.size() - 2), std::string(2, '\0'))
        << "the closing NUL of the system block is not kept";

    // Later changes of the process environment do not reach programs.
    ASSERT_EQ(setenv("KORVANE_CAPTURE_PROBE", "after", 1), 0);
    HttpConnection c;
    auto entries = Entries(c.BuildCgiEnvironment());
    EXPECT_TRUE(Has(entries, "KORVANE_CAPTURE_PROBE=before"));
    EXPECT_FALSE(Has(entries, "KORVANE_CAPTURE_PROBE=after"));
    // Takes the probe out of the process again, so that later tests do not inherit it.
    unsetenv("KORVANE_CAPTURE_PROBE");
}

}  // namespace
