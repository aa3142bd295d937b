// A listener whose Bindings entry carries "/proxy": the real binary with
// two listeners, one for a proxy and one plain, driven over raw sockets
// with the headers a proxy sends in front of each connection.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_peer.h"
#include "support/test_server.h"
#include "support/test_site.h"
#include "support/text_search.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string V1(const std::string& protocolAndAddresses) { return "PROXY " + protocolAndAddresses + "\r\n"; }

// The binary header: signature, version 2 with the command, the family
// and transport, the length of what follows, then it.
std::string V2(uint8_t versionCommand, uint8_t family, const std::string& block) {
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    header += static_cast<char>(versionCommand);
    header += static_cast<char>(family);
    header += static_cast<char>(block.size() >> 8);
    header += static_cast<char>(block.size() & 0xFF);
    return header + block;
}

std::string Bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text += static_cast<char>(v);
    return text;
}

// Source and destination addresses, then the two ports (51000 and 80).
std::string Inet(std::initializer_list<int> source) {
    return Bytes(source) + Bytes({127, 0, 0, 1}) + Bytes({0xC7, 0x38, 0x00, 0x50});
}

std::string Inet6(const std::string& source16) {
    return source16 + std::string(15, '\0') + "\x01" + Bytes({0xC7, 0x38, 0x00, 0x50});
}

// A typed field: type, 16-bit length, value.
std::string Tlv(int type, const std::string& value) {
    return Bytes({type, static_cast<int>(value.size() >> 8), static_cast<int>(value.size() & 0xFF)}) + value;
}

// Reads until the server closes or the wait runs out; false when it did not close.
bool ReadUntilClosed(int fd, std::string& received, int timeoutMs) {
    StreamEnd end = StreamEnd::TimedOut;
    received += ReceiveUntilClose(fd, timeoutMs, &end);
    return end != StreamEnd::TimedOut;
}

class ProxyListener : public ::testing::Test {
protected:
    void SetUp() override {
        site.CopyIntoHtml(ExamplePath("env.exe"), "env.exe");
        site.CopyIntoHtml(ExamplePath("vars.dll"), "vars.dll");
        site.WriteHtml("index.html", "home\n");
        proxyPort = FreePort();
        do {
            plainPort = FreePort();
        } while (plainPort == proxyPort);
    }

    void Start() {
        site.SetString("WebServer", "Bindings",
                       "127.0.0.1:" + std::to_string(proxyPort) + "/proxy 127.0.0.1:" + std::to_string(plainPort));
        server = std::make_unique<TestServer>(site);
        ASSERT_TRUE(server->Start()) << server->Output();
        ASSERT_TRUE(server->WaitForLog("Connections on port " + std::to_string(proxyPort) +
                                       " must start with a PROXY header."));
    }

    HttpResponse On(int port, const std::string& raw, const char* source = nullptr, int timeoutMs = 10000) {
        server->port = port;
        HttpResponse response = server->Request(raw, timeoutMs, source);
        server->port = proxyPort;
        return response;
    }
    HttpResponse Proxied(const std::string& header, const std::string& request, const char* source = nullptr) {
        return On(proxyPort, header + request, source);
    }

    // The access-log line of the request line, once it is there.
    std::string AccessLine(const std::string& requestLine) {
        const std::string log = site.AccessLogOnceItHolds(requestLine);
        const size_t at = log.find("\"" + requestLine + "\"");
        if (at == std::string::npos) return "<no line for " + requestLine + ">";
        const size_t start = log.rfind('\n', at);
        const size_t begin = start == std::string::npos ? 0 : start + 1;
        return log.substr(begin, log.find('\n', at) - begin);
    }

    // The value of NAME=value in a CGI environment listing.
    static std::string Variable(const std::string& body, const std::string& name) {
        const std::string lines = "\n" + body;
        const size_t at = lines.find("\n" + name + "=");
        if (at == std::string::npos) return "<none>";
        const size_t start = at + name.size() + 2;
        return lines.substr(start, lines.find('\n', start) - start);
    }

    TestSite site;
    std::unique_ptr<TestServer> server;
    int proxyPort = 0;
    int plainPort = 0;
};

struct ClientCase {
    const char* name;
    std::string header;
    std::string client;  // REMOTE_ADDR and the access log's first field
};

TEST_F(ProxyListener, TheNamedClientIsTheClientForLogsAndPrograms) {
    Start();
    const std::string ipv6 = Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1});
    const ClientCase cases[] = {
        {"v1-tcp4", V1("TCP4 203.0.113.7 127.0.0.1 51000 80"), "203.0.113.7"},
        {"v1-tcp6", V1("TCP6 2001:DB8::7 ::1 51000 80"), "2001:db8::7"},
        {"v1-tcp6-mapped", V1("TCP6 ::ffff:192.0.2.5 ::1 51000 80"), "192.0.2.5"},
        {"v2-tcp4", V2(0x21, 0x11, Inet({198, 51, 100, 9})), "198.51.100.9"},
        {"v2-tcp4-tlvs",
         V2(0x21, 0x11, Inet({198, 51, 100, 10}) + Tlv(0x01, "http/1.1") + Tlv(0x02, "example.org") + Tlv(0x04, "")),
         "198.51.100.10"},
        // Typed fields longer than the connection's buffer are read past.
        {"v2-tcp4-long-tlv", V2(0x21, 0x11, Inet({198, 51, 100, 11}) + Tlv(0x04, std::string(6000, 'x'))),
         "198.51.100.11"},
        {"v2-tcp6", V2(0x21, 0x21, Inet6(ipv6)), "2001:db8::1:0:0:1"},
        // The proxy's own connections (health checks): its own address.
        {"v2-local", V2(0x20, 0x00, ""), "127.0.0.1"},
        {"v2-local-with-block", V2(0x20, 0x11, Inet({10, 9, 9, 9})), "127.0.0.1"},
        {"v2-unspec", V2(0x21, 0x00, ""), "127.0.0.1"},
        {"v1-unknown", V1("UNKNOWN"), "127.0.0.1"},
        {"v1-unknown-with-addresses", V1("UNKNOWN 10.9.9.9 127.0.0.1 1 2"), "127.0.0.1"},
    };
    for (const ClientCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string requestLine = std::string("GET /env.exe?") + c.name + " HTTP/1.0";
        HttpResponse response = Proxied(c.header, requestLine + "\r\nUser-Agent: t\r\n\r\n");
        ASSERT_EQ(response.status, 200) << response.raw;
        EXPECT_EQ(Variable(response.body, "REMOTE_ADDR"), c.client);
        EXPECT_EQ(Variable(response.body, "QUERY_STRING"), c.name);
        EXPECT_EQ(Variable(response.body, "HTTP_USER_AGENT"), "t");
        EXPECT_EQ(AccessLine(requestLine).rfind(c.client + " - - [", 0), 0u) << AccessLine(requestLine);
    }
    const std::string events = site.ReadEventLog();
    EXPECT_NE(events.find("Connection accepted from 203.0.113.7.\r\n"), std::string::npos) << events;
    EXPECT_NE(events.find("Connection accepted from 2001:db8::7.\r\n"), std::string::npos) << events;
    EXPECT_NE(events.find("Client named by the proxy at 127.0.0.1.\r\n"), std::string::npos) << events;
    EXPECT_EQ(events.find("closed:"), std::string::npos) << events;
}

TEST_F(ProxyListener, TheExtensionSeesTheNamedClient) {
    Start();
    for (const char* name : {"REMOTE_ADDR", "REMOTE_HOST"}) {
        HttpResponse response =
            Proxied(V2(0x21, 0x11, Inet({203, 0, 113, 7})), std::string("GET /vars.dll?") + name + " HTTP/1.0\r\n\r\n");
        ASSERT_EQ(response.status, 200) << response.raw;
        EXPECT_EQ(response.body, "ok=1 error=0 size=12 touched=1 overrun=0\n203.0.113.7") << name;
    }
}

struct RefusedCase {
    const char* name;
    std::string bytes;    // what the connection starts with; a request follows
    const char* problem;  // the reason in the event log
};

// Each refused connection: no byte of a response, one event-log line with
// the peer and the reason, no access-log record.
TEST_F(ProxyListener, RefusesAConnectionWithoutAWellFormedHeader) {
    Start();
    std::string wrongSignature = V2(0x21, 0x11, Inet({10, 0, 0, 1}));
    wrongSignature[10] = 'X';
    const RefusedCase cases[] = {
        {"plain-http", "", "no PROXY header"},
        {"lower-case", "proxy TCP4 10.0.0.1 127.0.0.1 1 2\r\n", "no PROXY header"},
        {"v1-wrong-signature", "PROXZ TCP4 10.0.0.1 127.0.0.1 1 2\r\n", "no PROXY header"},
        {"v2-wrong-signature", wrongSignature, "no PROXY header"},
        {"v1-lf-only", "PROXY TCP4 10.0.0.1 127.0.0.1 1 2\n", "PROXY header line without CR LF"},
        {"v1-too-long", "PROXY UNKNOWN " + std::string(100, 'x') + "\r\n", "PROXY header line longer than 107 bytes"},
        {"v1-bad-address", V1("TCP4 10.0.0.256 127.0.0.1 1 2"), "PROXY header with a bad IPv4 address"},
        {"v1-host-name", V1("TCP4 localhost 127.0.0.1 1 2"), "PROXY header with a bad IPv4 address"},
        {"v1-ipv6-as-tcp4", V1("TCP4 ::1 127.0.0.1 1 2"), "PROXY header with a bad IPv4 address"},
        {"v1-bad-ipv6", V1("TCP6 2001:db8:::1 ::1 1 2"), "PROXY header with a bad IPv6 address"},
        {"v1-bad-port", V1("TCP4 10.0.0.1 127.0.0.1 65536 2"), "PROXY header with a bad port"},
        {"v1-two-spaces", V1("TCP4  10.0.0.1 127.0.0.1 1 2"), "PROXY header without its four address fields"},
        {"v1-unknown-protocol", V1("UDP4 10.0.0.1 127.0.0.1 1 2"), "PROXY header with an unknown protocol"},
        {"v2-short-length", V2(0x21, 0x11, Bytes({10, 0, 0, 1, 127, 0, 0, 1})), "PROXY header too short for its addresses"},
        {"v2-version-1", V2(0x11, 0x11, Inet({10, 0, 0, 1})), "PROXY header of an unknown version"},
        {"v2-command-2", V2(0x22, 0x11, Inet({10, 0, 0, 1})), "PROXY header with an unknown command"},
        {"v2-family-4", V2(0x21, 0x41, Inet({10, 0, 0, 1})), "PROXY header with an unknown address family"},
        {"v2-transport-3", V2(0x21, 0x13, Inet({10, 0, 0, 1})), "PROXY header with an unknown address family"},
    };
    int refused = 0;
    std::map<std::string, int> byLine;
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response = Proxied(c.bytes, std::string("GET /env.exe?") + c.name + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(response.raw, "");
        ++refused;
        const std::string line = std::string("Connection from 127.0.0.1 closed: ") + c.problem + ".\r\n";
        ++byLine[line];
        // One line per connection, with its reason.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (CountOf(site.ReadEventLog(), "closed: ") < refused && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string events = site.ReadEventLog();
        EXPECT_EQ(CountOf(events, "closed: "), refused) << events;
        EXPECT_EQ(CountOf(events, line), byLine[line]) << events;
    }
    // A request served afterwards writes its record: none came before it.
    ASSERT_EQ(Proxied(V1("UNKNOWN"), "GET /index.html HTTP/1.0\r\n\r\n").status, 200);
    const std::string accessLog = site.AccessLogOnceItHolds("GET /index.html");
    EXPECT_EQ(CountOf(accessLog, "\n"), 1) << accessLog;
    EXPECT_EQ(accessLog.find("env.exe"), std::string::npos) << accessLog;
    EXPECT_EQ(CountOf(site.ReadEventLog(), "Connection accepted from"), 1);
}

// A header cut short by the client's close, and one that trickles: within
// the head's time-out it is served, beyond it the connection is closed.
TEST_F(ProxyListener, AHeaderThatEndsEarlyOrTricklesPastTheTimeOut) {
    Start();
    {
        const int fd = server->Connect();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendText(fd, "PROXY TCP4 10.0.0.1 "));
        shutdown(fd, SHUT_WR);
        std::string received;
        EXPECT_TRUE(ReadUntilClosed(fd, received, 10000));
        EXPECT_EQ(received, "");
        close(fd);
        EXPECT_TRUE(server->WaitForLog(
            "Connection from 127.0.0.1 closed: connection closed before its PROXY header ended.\r\n"));
    }
    {
        // A byte every 100 ms: about 5 s for the header, well inside 30 s.
        const int fd = server->Connect();
        ASSERT_GE(fd, 0);
        const std::string header = V1("TCP4 192.0.2.44 127.0.0.1 40000 80");
        for (char c : header) {
            ASSERT_TRUE(SendText(fd, std::string(1, c)));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(SendText(fd, "GET /env.exe?trickled HTTP/1.0\r\n\r\n"));
        std::string received;
        EXPECT_TRUE(ReadUntilClosed(fd, received, 20000));
        close(fd);
        HttpResponse response = ParseResponse(received);
        ASSERT_EQ(response.status, 200) << received;
        EXPECT_EQ(Variable(response.body, "REMOTE_ADDR"), "192.0.2.44");
    }
    {
        // A byte every 2 s goes on for ever: the header's 30 s in all end it,
        // whatever the client still sends.
        const int fd = server->Connect();
        ASSERT_GE(fd, 0);
        const std::string endless = "PROXY UNKNOWN " + std::string(80, 'x');
        const auto start = Clock::now();
        bool closed = false;
        std::string received;
        for (char c : endless) {
            if (!SendText(fd, std::string(1, c))) {
                closed = true;  // the server has gone
                break;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) > 0) {
                closed = ReadUntilClosed(fd, received, 1000);
                break;
            }
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
        close(fd);
        EXPECT_TRUE(closed);
        EXPECT_EQ(received, "");
        // Not a measure of speed: only that the close came from the time-out
        // (the text would have lasted three minutes), not at once.
        EXPECT_GE(seconds, 25);
        EXPECT_TRUE(server->WaitForLog(
            "Connection from 127.0.0.1 closed: no complete PROXY header within the time-out.\r\n"));
    }
}

// A proxy that closes after its header made no request: as a client that
// sends nothing, it gets no access-log record.
TEST_F(ProxyListener, AHeaderWithoutARequestLeavesNoRecord) {
    Start();
    for (const std::string& header : {V1("TCP4 203.0.113.7 127.0.0.1 51000 80"), V2(0x21, 0x11, Inet({203, 0, 113, 8}))}) {
        const int fd = server->Connect();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendText(fd, header));
        shutdown(fd, SHUT_WR);
        std::string received;
        EXPECT_TRUE(ReadUntilClosed(fd, received, 10000));
        close(fd);
    }
    ASSERT_TRUE(server->WaitForLog("Connection accepted from 203.0.113.8."));
    ASSERT_EQ(Proxied(V1("UNKNOWN"), "GET /index.html HTTP/1.0\r\n\r\n").status, 200);
    const std::string accessLog = site.AccessLogOnceItHolds("GET /index.html");
    EXPECT_EQ(CountOf(accessLog, "\n"), 1) << accessLog;
}

// The plain listener of the same server reads a PROXY line as a request
// line, as every listener did before, and its clients are their peers.
TEST_F(ProxyListener, APlainListenerIsUnchanged) {
    Start();
    HttpResponse proxyLine = On(plainPort, V1("TCP4 203.0.113.7 127.0.0.1 51000 80") + "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(proxyLine.status, 400) << proxyLine.raw;
    EXPECT_EQ(AccessLine("PROXY TCP4 203.0.113.7 127.0.0.1 51000 80").rfind("127.0.0.1 - - [", 0), 0u);

    HttpResponse plain = On(plainPort, "GET /env.exe?plain HTTP/1.0\r\n\r\n", "127.0.0.3");
    ASSERT_EQ(plain.status, 200) << plain.raw;
    EXPECT_EQ(Variable(plain.body, "REMOTE_ADDR"), "127.0.0.3");
    EXPECT_EQ(AccessLine("GET /env.exe?plain HTTP/1.0").rfind("127.0.0.3 - - [", 0), 0u);
    EXPECT_EQ(site.ReadEventLog().find("closed:"), std::string::npos);
}

struct AuthCase {
    const char* name;
    std::string header;
    const char* source;  // the proxy's own address toward the server
    int status;
};

// Auth set and LocalAuth 0: the loopback exemption goes by the client the
// proxy names, never by the proxy's own address.
TEST_F(ProxyListener, TheLoopbackExemptionGoesByTheNamedClient) {
    site.SetString("WebServer", "Auth", "-alice:secret");
    site.SetDword("WebServer", "LocalAuth", 0);
    Start();
    const std::string loopback6 = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    const std::string mapped = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1});
    const AuthCase cases[] = {
        {"remote-v1", V1("TCP4 203.0.113.7 127.0.0.1 51000 80"), nullptr, 401},
        {"remote-v2", V2(0x21, 0x11, Inet({203, 0, 113, 7})), nullptr, 401},
        {"loopback-v1", V1("TCP4 127.0.0.1 127.0.0.1 51000 80"), "127.0.0.2", 200},
        {"loopback-v2", V2(0x21, 0x11, Inet({127, 0, 0, 1})), "127.0.0.2", 200},
        {"loopback-mapped", V2(0x21, 0x21, Inet6(mapped)), "127.0.0.2", 200},
        // Only 127.0.0.1 is exempt, as for a direct client.
        {"other-loopback", V1("TCP4 127.0.0.5 127.0.0.1 51000 80"), nullptr, 401},
        {"ipv6-loopback", V2(0x21, 0x21, Inet6(loopback6)), nullptr, 401},
        // The proxy's own connection is a direct client.
        {"local-from-127.0.0.1", V2(0x20, 0x00, ""), nullptr, 200},
        {"unknown-from-127.0.0.1", V1("UNKNOWN"), nullptr, 200},
        {"local-from-127.0.0.2", V2(0x20, 0x00, ""), "127.0.0.2", 401},
    };
    for (const AuthCase& c : cases) {
        HttpResponse response = Proxied(c.header, "GET /index.html HTTP/1.0\r\n\r\n", c.source);
        EXPECT_EQ(response.status, c.status) << c.name << "\n" << response.raw;
    }
    // A named remote client with the credentials gets in as their user.
    HttpResponse withCredentials = Proxied(V1("TCP4 203.0.113.7 127.0.0.1 51000 80"),
                                           "GET /env.exe?auth HTTP/1.0\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n");
    ASSERT_EQ(withCredentials.status, 200) << withCredentials.raw;
    EXPECT_EQ(Variable(withCredentials.body, "REMOTE_USER"), "alice");
    EXPECT_EQ(Variable(withCredentials.body, "REMOTE_ADDR"), "203.0.113.7");

    // LocalAuth 1 (read per request) asks every client, a named loopback one too.
    site.SetDword("WebServer", "LocalAuth", 1);
    EXPECT_EQ(Proxied(V1("TCP4 127.0.0.1 127.0.0.1 51000 80"), "GET /index.html HTTP/1.0\r\n\r\n").status, 401);
}

}  // namespace
