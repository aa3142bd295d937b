// The PROXY header parser on its own: what the reader relies on when bytes
// arrive in pieces, and the text the server shows for IPv6 clients.
#include "http/proxy_header.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Binary(const std::string& afterSignature) { return std::string("\r\n\r\n\0\r\nQUIT\n", 12) + afterSignature; }

// Every proper prefix of a header asks for more; the whole decides, and
// the bytes behind it (a request) change nothing.
TEST(ProxyHeaderTest, DecidesOnlyOnceTheHeaderIsIn) {
    const std::string headers[] = {
        "PROXY TCP4 203.0.113.7 127.0.0.1 51000 80\r\n",
        "PROXY TCP6 2001:db8::7 ::1 51000 80\r\n",
        "PROXY UNKNOWN\r\n",
        Binary(std::string("\x21\x11\x00\x0c", 4) + std::string("\xcb\x00\x71\x07", 4) + std::string("\x7f\0\0\x01\xc7\x38\0\x50", 8)),
    };
    for (const std::string& header : headers) {
        for (size_t n = 0; n < header.size(); ++n) {
            EXPECT_EQ(ParseProxyHeader(header.substr(0, n)).status, ProxyHeaderStatus::Incomplete)
                << n << " bytes of " << header;
        }
        const ProxyHeader whole = ParseProxyHeader(header + "GET / HTTP/1.0\r\n\r\n");
        EXPECT_EQ(whole.status, ProxyHeaderStatus::Complete) << header;
        EXPECT_EQ(whole.length, header.size()) << header;
    }
}

TEST(ProxyHeaderTest, ABinaryHeaderIsKnownBeforeItsTypedFields) {
    // 12 address bytes and 300 of typed fields: the addresses are enough.
    const std::string fixed = Binary(std::string("\x21\x11\x01\x38", 4));
    const ProxyHeader header = ParseProxyHeader(fixed + std::string("\xcb\x00\x71\x07\x7f\0\0\x01\xc7\x38\0\x50", 12));
    ASSERT_EQ(header.status, ProxyHeaderStatus::Complete);
    EXPECT_EQ(header.length, 16u + 312u);
    EXPECT_EQ(header.source, ProxySource::IPv4);
    EXPECT_EQ(header.ipv4, 0x077100CBu);  // 203.0.113.7 in network order
    EXPECT_EQ(ParseProxyHeader(fixed + std::string("\xcb\x00", 2)).status, ProxyHeaderStatus::Incomplete);
}

TEST(ProxyHeaderTest, RefusesAsSoonAsTheBytesCannotBeAHeader) {
    for (const std::string& start : {std::string("G"), std::string("PROXY\t"), std::string("\r\n\r\n\n"),
                                     std::string("PROXY TCP4 1.2.3.4\n")}) {
        EXPECT_EQ(ParseProxyHeader(start).status, ProxyHeaderStatus::Invalid) << start;
    }
    // 107 bytes without a line end: longer than the longest text header.
    EXPECT_EQ(ParseProxyHeader("PROXY UNKNOWN " + std::string(92, 'x')).status, ProxyHeaderStatus::Incomplete);
    EXPECT_EQ(ParseProxyHeader("PROXY UNKNOWN " + std::string(93, 'x')).status, ProxyHeaderStatus::Invalid);
    EXPECT_EQ(ParseProxyHeader("PROXY UNKNOWN " + std::string(91, 'x') + "\r\n").status, ProxyHeaderStatus::Complete);
}

TEST(ProxyHeaderTest, ShowsIPv6AddressesInTheirCanonicalText) {
    const struct {
        const char* text;  // as a proxy may write it
        const char* shown;
    } cases[] = {
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"2001:db8::1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // the first of equal runs
        {"2001:0db8:0000:0001:0000:0000:0000:0001", "2001:db8:0:1::1"},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},  // one zero group stays
        {"::192.0.2.1", "::c000:201"},
        {"fe80::1:2", "fe80::1:2"},
    };
    for (const auto& c : cases) {
        const ProxyHeader header =
            ParseProxyHeader(std::string("PROXY TCP6 ") + c.text + " ::1 1 2\r\n");
        ASSERT_EQ(header.status, ProxyHeaderStatus::Complete) << c.text;
        ASSERT_EQ(header.source, ProxySource::IPv6) << c.text;
        EXPECT_EQ(FormatIPv6(header.ipv6), c.shown) << c.text;
    }
    for (const char* bad : {":::", "1:2:3:4:5:6:7:8:9", "1::2::3", "12345::", "1:2:3:4:5:6:7", ":1::", "1::2:",
                            "::1.2.3", "::1.2.3.4:5", "g::"}) {
        EXPECT_EQ(ParseProxyHeader(std::string("PROXY TCP6 ") + bad + " ::1 1 2\r\n").status,
                  ProxyHeaderStatus::Invalid)
            << bad;
    }
}

}  // namespace
