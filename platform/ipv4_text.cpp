// The dotted text of an IPv4 address, made without the system: it runs for
// every connection.
#include "platform/socket.h"

#include <cstring>

namespace platform {

std::string FormatIPv4(uint32_t address) {
    unsigned char octets[4];
    std::memcpy(octets, &address, 4);
    // "%u.%u.%u.%u", written directly.
    char text[16];
    char* out = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) *out++ = '.';
        unsigned value = octets[i];
        if (value >= 100) *out++ = static_cast<char>('0' + value / 100);
        if (value >= 10) *out++ = static_cast<char>('0' + value / 10 % 10);
        *out++ = static_cast<char>('0' + value % 10);
    }
    return std::string(text, static_cast<size_t>(out - text));
}

}  // namespace platform
