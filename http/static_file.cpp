#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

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
    explicit OpenFile(int fd) : fd(fd) {}
    ~OpenFile() { platform::FileClose(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    const int fd;
};

constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;
// 1601-01-01 to 1970-01-01 in seconds, plus the second that If-Modified-Since
// names: Last-Modified drops the fraction of the second.
constexpr uint64_t kEpochDifferencePlusOne = 11644473601;

// Bytes handed to the socket per zero-copy call; the kernel reads ahead.
constexpr long kSendFilePiece = 1 << 20;

void AddSent(int& counter, long bytes) {
    counter = bytes > INT_MAX - counter ? INT_MAX : counter + static_cast<int>(bytes);
}

bool IsSocketError(int code) { return code >= 10000 && code < 12000; }

// The body piece after piece until the end of the file, as a
// read-and-send loop would send it, without passing through user space.
// False, with nothing sent, when the kernel cannot send this file directly.
bool SendBodyDirect(HttpConnection& connection, int fd) {
    int64_t offset = 0;
    for (;;) {
        long sent = platform::SocketSendFile(connection.socket, fd, offset, kSendFilePiece);
        if (sent < 0) {
            int error = platform::GetLastError();
            if (offset == 0 && (error == WSAEINVAL || error == ENOSYS)) return false;
            if (IsSocketError(error)) {
                connection.lastError = error;
                LogMessage(connection.log.get(), 4, kMsgSendError, connection.lastError);
            } else {
                LogText(connection.log.get(), 1, "File read error %d.", error);
            }
            return true;
        }
        if (sent == 0) {
            connection.completed = true;
            return true;
        }
        offset += sent;
        AddSent(connection.bytesSent, sent);
    }
}

void SendBodyCopied(HttpConnection& connection, int fd) {
    char piece[4096];
    for (;;) {
        long count = platform::FileRead(fd, piece, sizeof piece);
        if (count < 0) {
            LogText(connection.log.get(), 1, "File read error %d.", platform::GetLastError());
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

    int fd = platform::FileOpenRead(targetPath);
    if (fd < 0) throw 404;
    OpenFile file(fd);
    platform::FileInfo info;
    if (!platform::FileGetInfo(file.fd, info) || !info.diskFile) throw 404;

    auto ifModifiedSince = headers.Find("If-Modified-Since");
    if (ifModifiedSince != headers.end()) {
        uint32_t since = ParseHttpDate(ifModifiedSince->second.c_str());
        if (since != 0 && info.lastWriteTime < (since + kEpochDifferencePlusOne) * kFileTimeUnitsPerSecond) {
            completed = true;
            throw 304;
        }
    }

    std::string head = "HTTP/1.0 200 OK\r\nServer: Korvane/2.0.6a\r\nDate: ";
    head += FormatDateHeader(requestTime);
    head += "\r\nMIME-Version: 1.0\r\n";
    size_t dot = targetPath.rfind('.');
    if (dot != std::string::npos && mimeTypeTable != nullptr) {
        if (const char* contentType = mimeTypeTable->Lookup(targetPath.substr(dot + 1))) {
            head += "Content-Type: ";
            head += contentType;
            head += "\r\n";
        }
    }
    head += "Content-Length: " + std::to_string(info.size) + "\r\n";
    head += "Last-Modified: " + FormatLastModified(info.lastWriteTime) + "\r\n";
    head += "Connection: close\r\n\r\n";
    headerBytes = static_cast<int>(head.size());
    SendAll(head.data(), headerBytes);
    status = 200;

    if (method == "HEAD") {
        completed = true;
        return;
    }

    if (!SendBodyDirect(*this, file.fd)) SendBodyCopied(*this, file.fd);
}
