// The request reader on bytes from a client: the input is what the client
// sends before it closes its side, fed through a socket pair so that
// ReadLine, Fill, the head bounds and the drain run exactly as on a
// connection. (The line parsers alone, at memory speed: read_request.)
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "http/content_length.h"
#include "http/http_connection.h"
#include "log/connection_log.h"
#include "log/log.h"

namespace {

// A socket pair holds this much at once; it covers the head bound.
constexpr size_t kMaxInput = 96 * 1024;

// Drops whatever the connection logs.
class DiscardSink : public LogSink {
public:
    void WriteRaw(const char*, int) override {}
    void WriteLine(const char*, va_list) override {}
};

// Sends the input and closes the sending side; false when the pair refused it.
bool FeedClient(int fd, const uint8_t* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(fd, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return ::shutdown(fd, SHUT_WR) == 0;
}

bool IsLogSafe(const std::string& text) {
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

void CheckParsedRequest(const HttpConnection& connection) {
    FUZZ_CHECK(!HoldsByte(connection.requestLine, '\0'));
    FUZZ_CHECK(!HoldsByte(connection.url, '\0'));
    FUZZ_CHECK(!HoldsByte(connection.method, ' '));
    FUZZ_CHECK(!HoldsByte(connection.queryString, ' '));
    FUZZ_CHECK(static_cast<int>(connection.headers.size()) <= HttpConnection::kMaxHeaderLines);
    for (const auto& [name, value] : connection.headers) {
        FUZZ_CHECK(!HoldsByte(name, '\0') && !HoldsByte(value, '\0'));
        FUZZ_CHECK(!HoldsByte(name, ':'));
        FUZZ_CHECK(!value.empty() && value[0] != ' ' && value[0] != '\t');
    }
    int length = -1;
    if (ParseContentLength(connection.headers, length)) {
        FUZZ_CHECK(length >= 0);
        // The length a program is told of is the one every header states.
        for (const auto& [name, value] : connection.headers) {
            if (name.size() == 14 && strncasecmp(name.c_str(), "Content-Length", 14) == 0) {
                FUZZ_CHECK(std::strtoll(value.c_str(), nullptr, 10) == length);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    int bufferSize = static_cast<int>(kMaxInput * 2);
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    if (!FeedClient(pair[1], data, size)) {
        ::close(pair[0]);
        ::close(pair[1]);
        return 0;
    }

    DiscardSink sink;
    int raised = 0;
    {
        HttpConnection connection;
        connection.log = std::make_unique<ConnectionLog>(&sink);
        // What Accept leaves behind, on the server's end of the pair.
        connection.socket = pair[0];
        connection.buffer = new char[ConnectionSocket::kBufferSize];
        connection.readPos = connection.dataEnd = connection.buffer;
        connection.SetTimeouts(2000, 2000);
        try {
            connection.ReadRequest();
        } catch (int status) {
            raised = status;
        }
        // The client closed its side: nothing can time out.
        FUZZ_CHECK(raised == 0 || raised == 400 || raised == 500);
        FUZZ_CHECK(connection.bytesReceived >= 0 && static_cast<size_t>(connection.bytesReceived) <= size);
        FUZZ_CHECK(connection.requestLine.size() < static_cast<size_t>(ConnectionSocket::kBufferSize));
        if (raised == 0) CheckParsedRequest(connection);
        // Whatever the request held, its log form is one line without controls.
        FUZZ_CHECK(IsLogSafe(EscapeLogText(connection.requestLine)));
        FUZZ_CHECK(IsLogSafe(EscapeLogText(connection.url)));
        // Closing gracefully drains the rest, as Serve does.
        connection.CloseGracefully();
        FUZZ_CHECK(static_cast<size_t>(connection.bytesReceived) == size);
    }
    ::close(pair[1]);
    return 0;
}
