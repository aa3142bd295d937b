#pragma once
// The header a proxy puts in front of a connection it passes on to name the
// client it came from, in its text form (version 1, one line "PROXY ...\r\n"
// of at most 107 bytes) and its binary form (version 2, a 16-byte block
// with the signature "\r\n\r\n\0\r\nQUIT\n" and a length, then the
// addresses and optional typed fields). Pure: bytes in, a result out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class ProxyHeaderStatus {
    Incomplete,  // the bytes so far may still become a header: read more
    Invalid,     // they cannot: the connection is refused
    Complete,
};

enum class ProxySource {
    // The connection is the proxy's own (a health check: v2 LOCAL, v1
    // UNKNOWN), or its client has no IP address (v2 UNSPEC or UNIX): the
    // connection's own peer stands for the client.
    Connection,
    IPv4,
    IPv6,
};

struct ProxyHeader {
    ProxyHeaderStatus status = ProxyHeaderStatus::Incomplete;
    // Complete: the header's size in bytes, which the reader consumes;
    // for version 2 it may exceed the bytes given (the typed fields behind
    // the addresses are not needed to know the client).
    size_t length = 0;
    ProxySource source = ProxySource::Connection;
    uint32_t ipv4 = 0;                 // network order
    std::array<uint8_t, 16> ipv6 = {};  // an IPv4-mapped address comes as IPv4
    // Invalid: why, a fixed English text for the event log.
    const char* problem = "";
};

// The longest text header, line end included.
constexpr size_t kProxyTextMaxBytes = 107;
// The fixed part of a binary header.
constexpr size_t kProxyBinaryFixedBytes = 16;

// Parses the header at the start of bytes. Incomplete until enough bytes
// are there to decide; the text form is decided by its line end (CR LF
// within 107 bytes), the binary form once its addresses are in.
ProxyHeader ParseProxyHeader(std::string_view bytes);

// An IPv6 address in its canonical text (lower-case hexadecimal, the
// longest run of two or more zero groups shortened to "::").
std::string FormatIPv6(const std::array<uint8_t, 16>& address);
