// The PROXY header parser on any bytes: a decision, once made, stands as
// more bytes come; a whole header ends where it says; an IPv6 client's
// text reads back as the same address.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "http/proxy_header.h"

namespace {

bool Same(const ProxyHeader& a, const ProxyHeader& b) {
    return a.status == b.status && a.length == b.length && a.source == b.source && a.ipv4 == b.ipv4 &&
           a.ipv6 == b.ipv6 && std::strcmp(a.problem, b.problem) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes = FuzzText(data, size);
    const ProxyHeader header = ParseProxyHeader(bytes);
    FUZZ_CHECK(Same(header, ParseProxyHeader(bytes)));
    if (header.status == ProxyHeaderStatus::Incomplete) {
        FUZZ_CHECK(size < kProxyTextMaxBytes);  // both forms decide within that
        return 0;
    }
    // What follows (a request) changes nothing, and no shorter start had
    // decided otherwise.
    FUZZ_CHECK(Same(header, ParseProxyHeader(bytes + "GET / HTTP/1.0\r\n\r\n")));
    for (size_t n = 0; n < size; ++n) {
        const ProxyHeader prefix = ParseProxyHeader(std::string_view(bytes).substr(0, n));
        FUZZ_CHECK(prefix.status == ProxyHeaderStatus::Incomplete || Same(prefix, header));
    }
    if (header.status == ProxyHeaderStatus::Invalid) {
        FUZZ_CHECK(header.problem[0] != '\0');
        return 0;
    }
    if (bytes[0] == 'P') {
        FUZZ_CHECK(header.length <= kProxyTextMaxBytes && header.length <= size);
        FUZZ_CHECK(bytes.compare(header.length - 2, 2, "\r\n") == 0);
    } else {
        FUZZ_CHECK(header.length >= kProxyBinaryFixedBytes && size >= kProxyBinaryFixedBytes);
    }
    if (header.source == ProxySource::IPv6) {
        const ProxyHeader again = ParseProxyHeader("PROXY TCP6 " + FormatIPv6(header.ipv6) + " ::1 1 2\r\n");
        FUZZ_CHECK(again.status == ProxyHeaderStatus::Complete && again.source == ProxySource::IPv6);
        FUZZ_CHECK(again.ipv6 == header.ipv6);
    }
    return 0;
}
