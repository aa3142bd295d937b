#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/file_extension.h"
#include "base/standard_headers.h"
#include "http/http_connection.h"
#include "http/http_date.h"
#include "http/mime_type_table.h"
#include "log/log.h"
#include "platform/error_codes.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/socket.h"

namespace {

// Closes the file on every way out of the responder.
class OpenFile {
public:
    explicit OpenFile(platform::FileHandle fd) : fd(fd) {}
    ~OpenFile() { platform::FileClose(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    const platform::FileHandle fd;
};

constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;
// 1601-01-01 to 1970-01-01 in seconds, plus the second that If-Modified-Since
// names: Last-Modified drops the fraction of the second.
constexpr uint64_t kEpochDifferencePlusOne = 11644473601;

// A response whose head and body fit in this many bytes is sent from one
// block on the worker's stack.
constexpr size_t kInlineBlockSize = 8192;

bool IsSocketError(int code) { return code >= 10000 && code < 12000; }

// The body without passing through user space, up to the size the head
// announced (or an earlier end of the file). False, with nothing sent, when
// the system cannot send this file directly.
bool SendBodyDirect(HttpConnection& connection, platform::FileHandle fd, uint64_t size) {
    int64_t sent = 0;
    if (connection.SendFile(fd, 0, static_cast<int64_t>(size), sent)) {
        connection.completed = true;
        return true;
    }
    const int error = platform::LastError();
    if (sent == 0 && (error == platform::kSocketInvalidArgument || error == platform::kErrorNotSupported)) return false;
    if (IsSocketError(error)) {
        LogMessage(connection.log.get(), 4, kMsgSendError, error);
    } else {
        LogText(connection.log.get(), 1, "File read error %d.", error);
    }
    return true;
}

// Reads up to size bytes (fewer at an earlier end of the file); -1 when a
// read fails.
long ReadUpTo(platform::FileHandle fd, char* data, long size) {
    long done = 0;
    while (done < size) {
        long count = platform::FileRead(fd, data + done, size - done);
        if (count < 0) return -1;
        if (count == 0) break;
        done += count;
    }
    return done;
}

void SendBodyCopied(HttpConnection& connection, platform::FileHandle fd) {
    char piece[4096];
    for (;;) {
        long count = platform::FileRead(fd, piece, sizeof piece);
        if (count < 0) {
            LogText(connection.log.get(), 1, "File read error %d.", platform::LastError());
            return;
        }
        if (count == 0) {
            connection.completed = true;
            return;
        }
        if (connection.SendAll(piece, static_cast<int>(count)) < 0) {
            LogMessage(connection.log.get(), 4, kMsgSendError, connection.lastError);
            return;
        }
    }
}

}  // namespace

void HttpConnection::SendStaticFile() {
    if (method != "GET" && method != "HEAD") throw method == "POST" ? 405 : 501;

    platform::FileInfo info;
    platform::FileHandle fd = platform::FileOpenRead(targetPath, info);
    // A file that exists but cannot be opened for want of descriptors is a
    // server fault, not a missing page (a 404 would be cached as one).
    if (fd == platform::kInvalidFile) throw platform::IsResourceShortage(platform::LastError()) ? 500 : 404;
    OpenFile file(fd);
    if (!info.diskFile) throw 404;

    auto ifModifiedSince = headers.Find("If-Modified-Since");
    if (ifModifiedSince != headers.end()) {
        uint32_t since = ParseHttpDate(ifModifiedSince->second.c_str());
        if (since != 0 && info.lastWriteTime < (since + kEpochDifferencePlusOne) * kFileTimeUnitsPerSecond) {
            completed = true;
            throw 304;
        }
    }

    std::string head = "HTTP/1.0 200 OK\r\n";
    AppendStandardHeaders(head, FormatDateHeader(requestTime));
    const std::string_view extension = FileExtension(targetPath);
    if (!extension.empty() && mimeTypeTable != nullptr) {
        if (const char* contentType = mimeTypeTable->Lookup(extension)) {
            head += "Content-Type: ";
            head += contentType;
            head += "\r\n";
        }
    }
    head += "Content-Length: " + std::to_string(info.size) + "\r\n";
    head += "Last-Modified: " + FormatLastModified(info.lastWriteTime) + "\r\n";
    head += "Connection: close\r\n\r\n";
    headerBytes = static_cast<int64_t>(head.size());

    // A small file goes out with its head in one send: one call and one
    // packet instead of a send and a zero-copy call for a few bytes.
    char inlineBlock[kInlineBlockSize];
    if (method != "HEAD" && head.size() + info.size <= sizeof inlineBlock) {
        std::memcpy(inlineBlock, head.data(), head.size());
        long bodyBytes = ReadUpTo(file.fd, inlineBlock + head.size(), static_cast<long>(info.size));
        if (bodyBytes >= 0) {
            const int total = static_cast<int>(head.size()) + static_cast<int>(bodyBytes);
            // The whole response: it may wait for the half-close and go out with it.
            const int sent = SendAllHeld(inlineBlock, total);
            status = 200;
            if (sent == total) {
                completed = true;
            } else {
                LogMessage(log.get(), 4, kMsgSendError, lastError);
            }
            return;
        }
        // The head still goes out before the read error is told.
        const int error = platform::LastError();
        SendAll(head.data(), static_cast<int>(head.size()));
        status = 200;
        LogText(log.get(), 1, "File read error %d.", error);
        return;
    }

    // The body (or, for HEAD, the half-close) follows at once.
    SendAllHeld(head.data(), static_cast<int>(head.size()));
    status = 200;

    if (method == "HEAD") {
        completed = true;
        return;
    }

    if (!SendBodyDirect(*this, file.fd, info.size)) SendBodyCopied(*this, file.fd);
}
