#include <chrono>
#include <cstring>

#include "http/http_connection.h"
#include "log/log.h"
#include "platform/error_codes.h"

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool HoldsNul(const char* text, int length) { return std::memchr(text, '\0', static_cast<size_t>(length)) != nullptr; }

}  // namespace

void HttpConnection::ReadRequest() {
    char line[kBufferSize];
    int length = 0;
    // Bytes of the stream consumed so far, line ends included.
    const int startOffset = bytesReceived - static_cast<int>(dataEnd - readPos);
    // The whole head gets one receive time-out: a client that trickles a
    // header line now and then would otherwise hold its worker for as long
    // as it likes, and a few hundred such clients would hold them all.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(receiveTimeoutMs);
    auto nextLine = [&]() -> const char* {
        if (ReadLine(line, sizeof line, &length) != nullptr) {
            if (bytesReceived - static_cast<int>(dataEnd - readPos) - startOffset > kMaxHeadBytes) throw 400;
            if (receiveTimeoutMs > 0 && Clock::now() > deadline) throw 408;
            return line;
        }
        if (lastError == WSAETIMEDOUT) throw 408;
        LogMessage(log.get(), 4, kMsgReceiveError, lastError);
        throw 500;
    };

    // The request line.
    const char* p = nextLine();
    requestLine.assign(p, static_cast<size_t>(length));
    // A NUL would cut a physical path or split a CGI environment entry.
    if (HoldsNul(p, length)) throw 400;
    const char* const end = p + length;

    const char* space = static_cast<const char*>(std::memchr(p, ' ', static_cast<size_t>(length)));
    if (space == nullptr) {
        method.assign(p, end);
        throw 400;
    }
    method.assign(p, space);
    p = space + 1;

    for (; p < end && *p != ' ' && *p != '?'; ++p) {
        if (*p == '%' && end - p >= 3 && IsHexDigit(p[1]) && IsHexDigit(p[2])) {
            url.push_back(static_cast<char>(HexDigitValue(p[1]) * 16 + HexDigitValue(p[2])));
            p += 2;
        } else {
            url.push_back(*p);
        }
    }
    if (url.find('\0') != std::string::npos) throw 400;
    if (p < end && *p == '?') {
        const char* query = ++p;
        while (p < end && *p != ' ') ++p;
        queryString.assign(query, p);
    }
    // No space after the target: a simple request, without headers.
    if (p >= end) return;

    // The header lines, up to the empty line.
    for (int lines = 0;; ++lines) {
        p = nextLine();
        if (length == 0) return;
        if (lines >= kMaxHeaderLines || HoldsNul(p, length)) throw 400;
        const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(length)));
        if (colon == nullptr) continue;
        const char* value = colon + 1;
        while (value < p + length && (*value == ' ' || *value == '\t')) ++value;
        if (value == p + length) continue;
        headers.Append(std::string(p, colon), std::string(value, p + length));
    }
}
