#include <cstring>

#include "base/ascii.h"
#include "http/http_connection.h"
#include "log/log.h"
#include "platform/error_codes.h"

namespace {

bool HoldsNul(const char* text, int length) { return std::memchr(text, '\0', static_cast<size_t>(length)) != nullptr; }

}  // namespace

void HttpConnection::ReadRequest() {
    char line[kBufferSize];
    int length = 0;
    LineEnd end = LineEnd::Newline;
    // Bytes of the stream consumed so far, line ends included.
    const int64_t startOffset = bytesReceived - (dataEnd - readPos);
    // The whole head gets one receive time-out in all, however it trickles:
    // a client that sends a byte now and then would otherwise hold its
    // worker for as long as it likes, and a few hundred such clients would
    // hold them all.
    BoundReceivesInAll();
    auto receiveFailed = [&]() {
        if (lastError == platform::kSocketTimedOut) throw 408;
        LogMessage(log.get(), 4, kMsgReceiveError, lastError);
        throw 500;
    };
    auto nextLine = [&]() -> const char* {
        if (ReadLine(line, sizeof line, &length, &end) == nullptr) receiveFailed();
        if (bytesReceived - (dataEnd - readPos) - startOffset > kMaxHeadBytes) throw 400;
        return line;
    };
    // A line that did not end: cut off by a failed receive, or longer than
    // a line may be (cut, its rest would read as a line of its own). A bare
    // CR ends no line, so text behind one would pass for part of this line.
    auto refuseUnfinished = [&](const char* text) {
        if (end == LineEnd::Failed) receiveFailed();
        if (end == LineEnd::Cut || std::memchr(text, '\r', static_cast<size_t>(length)) != nullptr) throw 400;
    };

    // The request line, as far as it came and up to a bare CR: the access
    // log shows it even when the line is refused.
    const char* p = nextLine();
    const void* cr = std::memchr(p, '\r', static_cast<size_t>(length));
    requestLine.assign(p, static_cast<size_t>(cr != nullptr ? static_cast<const char*>(cr) - p : length));
    refuseUnfinished(p);
    // A NUL would cut a physical path or split a CGI environment entry.
    if (HoldsNul(p, length)) throw 400;
    const char* const lineEnd = p + length;

    const char* space = static_cast<const char*>(std::memchr(p, ' ', static_cast<size_t>(length)));
    if (space == nullptr) {
        method.assign(p, lineEnd);
        throw 400;
    }
    method.assign(p, space);
    p = space + 1;

    for (; p < lineEnd && *p != ' ' && *p != '?'; ++p) {
        if (*p == '%' && lineEnd - p >= 3 && IsHexDigit(p[1]) && IsHexDigit(p[2])) {
            url.push_back(static_cast<char>(HexDigitValue(p[1]) * 16 + HexDigitValue(p[2])));
            p += 2;
        } else {
            url.push_back(*p);
        }
    }
    if (url.find('\0') != std::string::npos) throw 400;
    if (p < lineEnd && *p == '?') {
        const char* query = ++p;
        while (p < lineEnd && *p != ' ') ++p;
        queryString.assign(query, p);
    }
    // What follows the head is the body, which must keep the minimum rate.
    // No space after the target: a simple request, without headers.
    if (p >= lineEnd) {
        PaceReceives();
        return;
    }

    // The header lines, up to the empty line.
    for (int lines = 0;; ++lines) {
        p = nextLine();
        refuseUnfinished(p);
        if (length == 0) {
            PaceReceives();
            return;
        }
        if (lines >= kMaxHeaderLines || HoldsNul(p, length)) throw 400;
        const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(length)));
        if (colon == nullptr) continue;
        const char* value = colon + 1;
        while (value < p + length && (*value == ' ' || *value == '\t')) ++value;
        if (value == p + length) continue;
        headers.Append(std::string(p, colon), std::string(value, p + length));
    }
}
