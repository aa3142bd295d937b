#include "http/http_connection.h"
#include "http/request_head.h"
#include "log/log.h"
#include "platform/error_codes.h"

void HttpConnection::ReadRequest() {
    // The whole head gets one receive time-out in all, however it trickles:
    // a client that sends a byte now and then would otherwise hold its
    // worker for as long as it likes, and a few hundred such clients would
    // hold them all.
    BoundReceivesInAll();
    ReadRequestHead();
}

void HttpConnection::ReadRequestHead() {
    char line[kBufferSize];
    int length = 0;
    LineEnd end = LineEnd::Newline;
    // Bytes of the stream consumed so far, line ends included.
    const int64_t startOffset = bytesReceived - (dataEnd - readPos);
    auto receiveFailed = [&]() {
        if (lastError == platform::kSocketTimedOut) throw 408;
        LogMessage(log.get(), 4, kMsgReceiveError, lastError);
        throw 500;
    };
    auto nextLine = [&]() -> std::string_view {
        if (ReadLine(line, sizeof line, &length, &end) == nullptr) receiveFailed();
        if (bytesReceived - (dataEnd - readPos) - startOffset > kMaxHeadBytes) throw 400;
        return std::string_view(line, static_cast<size_t>(length));
    };
    // A line that did not end: cut off by a failed receive, or longer than
    // a line may be (cut, its rest would read as a line of its own).
    auto refuseUnfinished = [&]() {
        if (end == LineEnd::Failed) receiveFailed();
        if (end == LineEnd::Cut) throw 400;
    };

    // The request line, as far as it came: the access log shows it even
    // when the line is refused.
    std::string_view text = nextLine();
    requestLine.assign(LoggedRequestLine(text));
    refuseUnfinished();
    // What follows the head is the body, which must keep the minimum rate.
    switch (ParseRequestLine(text, method, url, queryString)) {
        case RequestLineForm::Refused:
            throw 400;
        case RequestLineForm::Simple:
            PaceReceives();
            return;
        case RequestLineForm::WithHeaders:
            break;
    }

    // The header lines, up to the empty line.
    for (int lines = 0;; ++lines) {
        text = nextLine();
        refuseUnfinished();
        if (text.empty()) {
            PaceReceives();
            return;
        }
        if (lines >= kMaxHeaderLines || !ParseHeaderLine(text, headers)) throw 400;
    }
}
