#include <algorithm>
#include <string_view>

#include "http/http_connection.h"
#include "http/proxy_header.h"
#include "platform/error_codes.h"

const char* HttpConnection::ReadProxyHeader() {
    // Why a receive (0: the client closed, -1: failed) ended the header.
    auto cutShort = [&](int received) {
        if (received == 0) return "connection closed before its PROXY header ended";
        return lastError == platform::kSocketTimedOut ? "no complete PROXY header within the time-out"
                                                      : "receive failed before the PROXY header ended";
    };
    ProxyHeader header;
    for (;;) {
        header = ParseProxyHeader(std::string_view(readPos, static_cast<size_t>(dataEnd - readPos)));
        if (header.status == ProxyHeaderStatus::Invalid) return header.problem;
        if (header.status == ProxyHeaderStatus::Complete) break;
        // One byte more than the parser has seen: whatever else comes with
        // it stays in the buffer for the request.
        const int n = Peek(static_cast<int>(dataEnd - readPos) + 1);
        if (n <= 0) return cutShort(n);
    }
    // The typed fields behind the addresses may be longer than the buffer:
    // they are received and dropped, and nothing behind them is taken.
    for (size_t left = header.length;;) {
        const size_t taken = std::min(left, static_cast<size_t>(dataEnd - readPos));
        readPos += taken;
        left -= taken;
        if (left == 0) break;
        const int n = Receive(buffer, static_cast<int>(std::min<size_t>(left, kBufferSize)));
        if (n <= 0) return cutShort(n);
        readPos = buffer;
        dataEnd = buffer + n;
    }
    proxyHeaderBytes = static_cast<int64_t>(header.length);
    switch (header.source) {
        case ProxySource::Connection:
            break;  // the proxy's own connection: its peer is the client
        case ProxySource::IPv4:
            clientAddress = header.ipv4;
            break;
        case ProxySource::IPv6:
            clientAddress = 0;
            clientIPv6 = FormatIPv6(header.ipv6);
            break;
    }
    return nullptr;
}
