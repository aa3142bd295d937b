/*
 * Tells from the first bytes of a connection which of two header forms it starts with, and parses
 * that form into a status, a length to consume and the client's address. Nothing is kept between
 * calls: after Incomplete the caller passes the same bytes again with more behind them. The
 * signature is matched before either form's parser runs, and both parsers rely on that. IPv6
 * sources of both forms go through one function, so that a mapped address comes out as IPv4 either
 * way.
 */
#include "http/proxy_header.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ascii.h"

namespace {

constexpr std::string_view kTextSignature = "PROXY ";
// The length is given because the literal holds a NUL, at which the constructor without a length
// would stop.
constexpr std::string_view kBinarySignature{"\r\n\r\n\0\r\nQUIT\n", 12};

// Address block sizes of the binary form, by family.
constexpr size_t kInetBlock = 12;
constexpr size_t kInet6Block = 36;
constexpr size_t kUnixBlock = 216;

ProxyHeader Refused(const char* problem) {
    ProxyHeader header;
    header.status = ProxyHeaderStatus::Invalid;
    header.problem = problem;
    return header;
}

ProxyHeader Incomplete() { return ProxyHeader{}; }

// A decimal number of at most maxDigits digits, without a leading zero
// (a proxy writes numbers plainly; "010" is not ten in every reader).
bool ParseDecimal(std::string_view text, size_t maxDigits, uint32_t limit, uint32_t& value) {
    // The digit limit also keeps the sum below from overflowing: five digits reach 99999 at most.
    if (text.empty() || text.size() > maxDigits || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (char c : text) {
        if (!IsAsciiDigit(c)) return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value <= limit;
}

// Strict dotted decimal: four numbers 0 to 255, nothing else.
bool ParseDottedQuad(std::string_view text, uint8_t out[4]) {
    for (int part = 0; part < 4; ++part) {
        // The last part takes all that is left, so "1.2.3.4.5" ends with "4.5", whose dot is no
        // digit, and is refused.
        const size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return false;
        uint32_t value = 0;
        if (!ParseDecimal(text.substr(0, dot), 3, 255, value)) return false;
        out[part] = static_cast<uint8_t>(value);
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return true;
}

bool ParseIPv4Text(std::string_view text, uint32_t& address) {
    uint8_t bytes[4];
    if (!ParseDottedQuad(text, bytes)) return false;
    std::memcpy(&address, bytes, 4);  // the bytes in order are network order
    return true;
}

// Hexadecimal groups separated by ':', one "::" for a run of zero groups,
// and dotted decimal for the last 32 bits if wanted.
bool ParseIPv6Text(std::string_view text, std::array<uint8_t, 16>& address) {
    std::array<uint8_t, 16> bytes = {};
    size_t count = 0;  // bytes filled
    int gap = -1;      // where the "::" stands, in bytes
    size_t i = 0;
    if (text.substr(0, 2) == "::") {
        gap = 0;
        i = 2;
    }
    while (i < text.size()) {
        const size_t colon = text.find(':', i);
        // Without another ':' colon is npos, which as a length takes the rest of the text.
        const std::string_view part = text.substr(i, colon == std::string_view::npos ? colon : colon - i);
        if (part.find('.') != std::string_view::npos) {
            // Dotted decimal must come last and needs four free bytes; with count above 12 it
            // would be written past the end of the array.
            if (colon != std::string_view::npos || count > 12) return false;
            if (!ParseDottedQuad(part, &bytes[count])) return false;
            count += 4;
            break;
        }
        // A part is empty after a lone ':' at the start or a third ':' in a row. The test for 16
        // keeps a ninth group out of the array.
        if (part.empty() || part.size() > 4 || count == 16) return false;
        unsigned value = 0;
        for (char c : part) {
            if (!IsHexDigit(c)) return false;
            value = value * 16 + static_cast<unsigned>(HexDigitValue(c));
        }
        bytes[count++] = static_cast<uint8_t>(value >> 8);
        bytes[count++] = static_cast<uint8_t>(value);
        if (colon == std::string_view::npos) break;
        i = colon + 1;
        if (i < text.size() && text[i] == ':') {
            if (gap >= 0) return false;
            gap = static_cast<int>(count);
            ++i;
        } else if (i == text.size()) {
            return false;  // a single ':' at the end
        }
    }
    // Without "::" all 16 bytes must be spelled out; with it at most 14, so that it stands for at
    // least one group.
    if (gap < 0 ? count != 16 : count > 14) return false;
    address = {};
    const size_t head = gap < 0 ? count : static_cast<size_t>(gap);
    std::memcpy(address.data(), bytes.data(), head);
    // The bytes behind the gap move to the end. "2001:db8::1" fills 6 bytes with the gap at 4:
    // four stay in front, two go to offset 14, and the zeros between are the "::".
    std::memcpy(address.data() + 16 - (count - head), bytes.data() + head, count - head);
    return true;
}

// ::ffff:a.b.c.d is the IPv4 client a.b.c.d, and shows as one.
ProxyHeader FromIPv6(const std::array<uint8_t, 16>& address, size_t length) {
    ProxyHeader header;
    header.status = ProxyHeaderStatus::Complete;
    header.length = length;
    static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(address.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
        header.source = ProxySource::IPv4;
        std::memcpy(&header.ipv4, address.data() + 12, 4);
    } else {
        header.source = ProxySource::IPv6;
        header.ipv6 = address;
    }
    return header;
}

// Gives at least one field, even for empty text, so fields[0] can be read unchecked. Two spaces in
// a row give an empty field between them.
std::vector<std::string_view> SplitAtSpaces(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t space = text.find(' ');
        fields.push_back(text.substr(0, space));
        if (space == std::string_view::npos) return fields;
        text.remove_prefix(space + 1);
    }
}

// "PROXY TCP4|TCP6 source destination sourcePort destinationPort\r\n", one
// space between fields, or "PROXY UNKNOWN" and anything up to the line end.
ProxyHeader ParseText(std::string_view bytes) {
    const size_t window = std::min(bytes.size(), kProxyTextMaxBytes);
    const size_t lf = bytes.substr(0, window).find('\n');
    if (lf == std::string_view::npos) {
        // With 107 bytes there and no line end among them, further bytes cannot help; with fewer,
        // the line end may still come.
        if (bytes.size() >= kProxyTextMaxBytes) return Refused("PROXY header line longer than 107 bytes");
        return Incomplete();
    }
    if (lf == 0 || bytes[lf - 1] != '\r') return Refused("PROXY header line without CR LF");
    const size_t length = lf + 1;
    // The length cannot wrap: the signature holds no CR, so the CR found stands behind it. "PROXY
    // \r\n" has lf at 7 and gives an empty line, refused below as an unknown protocol.
    const std::string_view line = bytes.substr(kTextSignature.size(), lf - 1 - kTextSignature.size());
    const std::vector<std::string_view> fields = SplitAtSpaces(line);
    if (fields[0] == "UNKNOWN") {
        ProxyHeader header;
        header.status = ProxyHeaderStatus::Complete;
        header.length = length;
        return header;
    }
    if (fields[0] != "TCP4" && fields[0] != "TCP6") return Refused("PROXY header with an unknown protocol");
    if (fields.size() != 5) return Refused("PROXY header without its four address fields");
    uint32_t port = 0;
    // The ports are checked for form only, and neither is passed on; the same holds for the
    // destination address below.
    if (!ParseDecimal(fields[3], 5, 65535, port) || !ParseDecimal(fields[4], 5, 65535, port)) {
        return Refused("PROXY header with a bad port");
    }
    if (fields[0] == "TCP4") {
        uint32_t source = 0;
        uint32_t destination = 0;
        if (!ParseIPv4Text(fields[1], source) || !ParseIPv4Text(fields[2], destination)) {
            return Refused("PROXY header with a bad IPv4 address");
        }
        ProxyHeader header;
        header.status = ProxyHeaderStatus::Complete;
        header.length = length;
        header.source = ProxySource::IPv4;
        header.ipv4 = source;
        return header;
    }
    std::array<uint8_t, 16> source = {};
    std::array<uint8_t, 16> destination = {};
    if (!ParseIPv6Text(fields[1], source) || !ParseIPv6Text(fields[2], destination)) {
        return Refused("PROXY header with a bad IPv6 address");
    }
    return FromIPv6(source, length);
}

ProxyHeader ParseBinary(std::string_view bytes) {
    if (bytes.size() < kProxyBinaryFixedBytes) return Incomplete();
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    // The high half of this byte is the version and the low half the command: 0x21 is version 2,
    // command 1.
    if (byte(12) >> 4 != 2) return Refused("PROXY header of an unknown version");
    const int command = byte(12) & 0x0F;
    // The length is big-endian and counts only what follows the fixed part: bytes 0x00 0x0C give a
    // block of 12 and a header of 28.
    const size_t blockLength = static_cast<size_t>(byte(14)) << 8 | byte(15);
    const size_t length = kProxyBinaryFixedBytes + blockLength;
    if (command == 0) {
        // LOCAL: the proxy's own connection; whatever block follows is skipped.
        ProxyHeader header;
        header.status = ProxyHeaderStatus::Complete;
        // The block may not have arrived yet; the caller consumes length bytes, receiving what is
        // still to come.
        header.length = length;
        return header;
    }
    if (command != 1) return Refused("PROXY header with an unknown command");
    const int family = byte(13) >> 4;
    const int transport = byte(13) & 0x0F;
    // Family and transport must be both zero or both set: 0x11 passes, 0x10 does not.
    if (family > 3 || transport > 2 || (family == 0) != (transport == 0)) {
        return Refused("PROXY header with an unknown address family");
    }
    const size_t needed = family == 1 ? kInetBlock : family == 2 ? kInet6Block : family == 3 ? kUnixBlock : 0;
    // Tested against the announced length before waiting for the block, so a header that can never
    // hold its addresses is refused at once. A longer block is accepted, as typed fields may
    // follow.
    if (blockLength < needed) return Refused("PROXY header too short for its addresses");
    if (family == 0 || family == 3) {
        ProxyHeader header;
        header.status = ProxyHeaderStatus::Complete;
        header.length = length;
        return header;
    }
    // Waits for the addresses only, not for the typed fields behind them, so length may exceed the
    // bytes given.
    if (bytes.size() < kProxyBinaryFixedBytes + needed) return Incomplete();
    const char* block = bytes.data() + kProxyBinaryFixedBytes;
    if (family == 1) {
        ProxyHeader header;
        header.status = ProxyHeaderStatus::Complete;
        header.length = length;
        header.source = ProxySource::IPv4;
        // The source address comes first in the block, already in network order.
        std::memcpy(&header.ipv4, block, 4);
        return header;
    }
    std::array<uint8_t, 16> source;
    std::memcpy(source.data(), block, 16);
    return FromIPv6(source, length);
}

}  // namespace

ProxyHeader ParseProxyHeader(std::string_view bytes) {
    if (bytes.empty()) return Incomplete();
    // The two signatures differ in their first byte, so that byte alone picks the form.
    const bool text = bytes[0] == kTextSignature[0];
    const std::string_view signature = text ? kTextSignature : kBinarySignature;
    // Only what has arrived is compared, so a wrong byte is refused without waiting for more:
    // "PRO" is incomplete, "PRX" is refused.
    const size_t compared = std::min(bytes.size(), signature.size());
    if (bytes.substr(0, compared) != signature.substr(0, compared)) return Refused("no PROXY header");
    if (compared < signature.size()) return Incomplete();
    return text ? ParseText(bytes) : ParseBinary(bytes);
}

std::string FormatIPv6(const std::array<uint8_t, 16>& address) {
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(address[2 * i]) << 8 | address[2 * i + 1];
    // The longest run of at least two zero groups, the first of equals.
    int bestStart = -1;
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += "::";
            // The loop's own step adds the last one. For 2001:db8:0:0:0:0:0:1 the run starts at 2
            // with length 5, so i becomes 6 and then 7, giving "2001:db8::1".
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') text += ':';
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (groups[i] >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is written in any case: 0x0db8 gives
            // "db8" and a zero group outside the run gives "0".
            if (digit != 0 || started || shift == 0) {
                text += kDigits[digit];
                started = true;
            }
        }
    }
    return text;
}
