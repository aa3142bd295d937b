#include "net/connection_socket.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "net/connection_registry.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/socket.h"

ConnectionSocket::ConnectionSocket() = default;

ConnectionSocket::~ConnectionSocket() { Close(); }

bool ConnectionSocket::Accept(SOCKET listener, uint32_t* peer, bool blocking) {
    socket = blocking ? platform::SocketAcceptBlocking(listener, peer) : platform::SocketAccept(listener, peer);
    if (socket == INVALID_SOCKET) {
        lastError = platform::GetLastError();
        return false;
    }
    openConnections.Add(socket);  // so the end of a stop can reach it
    buffer = new char[kBufferSize];
    readPos = dataEnd = buffer;
    return true;
}

void ConnectionSocket::Close() {
    if (socket != INVALID_SOCKET) {
        openConnections.Remove(socket);
        platform::SocketClose(socket);
        socket = INVALID_SOCKET;
    }
    delete[] buffer;
    buffer = nullptr;
    readPos = dataEnd = nullptr;
}

int ConnectionSocket::Receive(char* destination, int size) {
    const int n = platform::SocketReceive(socket, destination, size);
    if (n < 0) {
        lastError = platform::GetLastError();
        return -1;
    }
    bytesReceived += n;
    return n;
}

int ConnectionSocket::Fill() {
    if (buffer == nullptr) {
        // Closed or never accepted: there is nothing to receive into.
        lastError = WSAENOTCONN;
        return -1;
    }
    const int n = Receive(buffer, kBufferSize);
    if (n >= 0) {
        readPos = buffer;
        dataEnd = buffer + n;
    }
    return n;
}

int ConnectionSocket::SendAll(const char* data, int length) {
    return SendAllWith(false, data, length);
}

int ConnectionSocket::SendAllHeld(const char* data, int length) {
    return SendAllWith(true, data, length);
}

int ConnectionSocket::SendAllWith(bool held, const char* data, int length) {
    if (length <= 0) return 0;
    int sent = 0;
    if (sendTimeoutPending) {
        // Until a send has to wait its time-out is not needed: a block that
        // fits into the socket's buffer goes in with one call.
        const int n = held ? platform::SocketTrySendMore(socket, data, length)
                           : platform::SocketTrySend(socket, data, length);
        if (n < 0) {
            const int error = platform::GetLastError();
            if (error != WSAETIMEDOUT && error != WSAEWOULDBLOCK) {
                lastError = error;
                return -1;
            }
        } else {
            bytesSent += n;
            sent = n;
            if (sent == length) return length;
        }
        EnsureSendTimeout();
    }
    auto send = held ? platform::SocketSendMore : platform::SocketSend;
    while (sent < length) {
        const int n = send(socket, data + sent, length - sent);
        if (n <= 0) {
            lastError = platform::GetLastError();
            return sent == 0 ? -1 : sent;
        }
        bytesSent += n;
        sent += n;
        // A blocking send comes back short when its time-out ran out with
        // part of the block queued, or when the connection broke; either
        // way the block cannot be completed in time. A send that does not
        // wait tells which (and takes what still fits), so a client that
        // has stopped reading costs one time-out, not one per piece.
        if (sent < length) {
            const int more = platform::SocketTrySend(socket, data + sent, length - sent);
            if (more > 0) {
                bytesSent += more;
                sent += more;
            }
            if (sent == length) return length;
            const int error = more < 0 ? platform::GetLastError() : WSAETIMEDOUT;
            lastError = error == WSAEWOULDBLOCK ? WSAETIMEDOUT : error;
            return sent;
        }
    }
    return length > 0 ? length : 0;
}

char* ConnectionSocket::ReadLine(char* destination, int size, int* length) {
    int capacity = size - 1;
    if (capacity <= 0) return nullptr;
    // Only here, with nothing read yet, does the call fail.
    if (readPos >= dataEnd && Fill() <= 0) return nullptr;

    char* out = destination;
    for (;;) {
        const int chunk = std::min(static_cast<int>(dataEnd - readPos), capacity);
        if (const void* end = std::memchr(readPos, '\n', chunk)) {
            const int k = static_cast<int>(static_cast<const char*>(end) - readPos);
            std::memcpy(out, readPos, k);
            out += k;
            readPos += k + 1;  // the LF is consumed, not copied
            break;
        }
        std::memcpy(out, readPos, chunk);
        out += chunk;
        readPos += chunk;
        capacity -= chunk;
        if (capacity == 0) break;  // cut: the rest stays in the stream
        if (readPos < dataEnd) continue;
        if (Fill() <= 0) break;  // the partial line is returned
    }
    if (out > destination && out[-1] == '\r') --out;
    *out = '\0';
    if (length != nullptr) *length = static_cast<int>(out - destination);
    return destination;
}

void ConnectionSocket::SetTimeouts(int receiveMs, int sendMs) {
    platform::SocketSetReceiveTimeout(socket, receiveMs);
    receiveTimeoutMs = receiveMs;
    sendTimeoutMs = sendMs;
    sendTimeoutPending = true;
}

void ConnectionSocket::EnsureSendTimeout() {
    if (!sendTimeoutPending) return;
    platform::SocketSetSendTimeout(socket, sendTimeoutMs);
    sendTimeoutPending = false;
}

void ConnectionSocket::CloseGracefully() {
    platform::SocketShutdownSend(socket);
    // The drain lets the client read the whole response before the close,
    // but a client that keeps sending must not hold the worker for ever:
    // the whole drain gets one receive time-out.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(receiveTimeoutMs);
    while (Fill() > 0) {
        if (receiveTimeoutMs > 0 && Clock::now() >= deadline) break;
    }
    Close();
}
