#pragma once
// A listening socket on a loopback address (port 0, opened through the
// platform layer as the server opens its own) and plain client sockets that
// talk to it or to a server, for tests of the connection code over real TCP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/socket.h"

class LoopbackListener {
public:
    // address: any of 127.0.0.0/8, so that a test can tell peers apart.
    explicit LoopbackListener(const char* address = "127.0.0.1") {
        socket = platform::SocketCreateTcp();
        if (socket == platform::kInvalidSocket) return;
        if (!platform::SocketBind(socket, platform::ParseIPv4(address), 0) || !platform::SocketListen(socket) ||
            !platform::SocketLocalAddress(socket, nullptr, &port)) {
            platform::SocketClose(socket);
            socket = platform::kInvalidSocket;
        }
    }
    ~LoopbackListener() { platform::SocketClose(socket); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    platform::SocketHandle socket = platform::kInvalidSocket;
    uint16_t port = 0;
};

// A client socket connected to address:port; -1 on failure.
inline int ConnectLoopback(uint16_t port, const char* address = "127.0.0.1") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = inet_addr(address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listener with one client connected to it, which the test accepts from
// listener.socket; the client is closed at the end unless the test did.
class LoopbackConnection {
public:
    explicit LoopbackConnection(const char* address = "127.0.0.1")
        : listener(address), client(ConnectLoopback(listener.port, address)) {}
    ~LoopbackConnection() { CloseClient(); }
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    void CloseClient() {
        if (client >= 0) ::close(client);
        client = -1;
    }

    LoopbackListener listener;
    int client;
};

// Writes the whole text; false on failure.
inline bool SendText(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// How a read until the end of the stream finished.
enum class StreamEnd {
    Closed,    // the peer's orderly close (end of stream)
    Failed,    // a reset or another error
    TimedOut,  // neither within the time
};

// Reads until the peer closes, an error, or timeoutMs in all; how it ended
// goes to *end when given.
inline std::string ReceiveUntilClose(int fd, int timeoutMs = 10000, StreamEnd* end = nullptr) {
    std::string data;
    StreamEnd how = StreamEnd::TimedOut;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready == 0) break;
        if (ready < 0) {
            how = StreamEnd::Failed;
            break;
        }
        char chunk[8192];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            how = n == 0 ? StreamEnd::Closed : StreamEnd::Failed;
            break;
        }
        data.append(chunk, static_cast<size_t>(n));
    }
    if (end != nullptr) *end = how;
    return data;
}

// Closes with a reset (SO_LINGER zero) instead of an orderly FIN.
inline void CloseWithReset(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// Waits until the socket reports readable data, a hang-up or an error.
inline bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

// Reads up to piece bytes every intervalMs until stop or the end of the
// stream, as a client that reads at a pace; the number of bytes read.
inline size_t ReadAtPace(int fd, size_t piece, int intervalMs, const std::atomic<bool>& stop) {
    size_t total = 0;
    std::string chunk(piece, '\0');
    while (!stop) {
        if (WaitReadable(fd, 20)) {
            const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (n == 0) break;
            if (n > 0) total += static_cast<size_t>(n);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    return total;
}

// Makes the socket's receive buffer as small as the system allows, so a
// sender soon sends only what this end reads.
inline void ShrinkReceiveBuffer(int fd) {
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}
