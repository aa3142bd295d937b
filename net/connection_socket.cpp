#include "net/connection_socket.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "net/connection_registry.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes handed to the system per zero-copy call.
constexpr long kSendFilePiece = 1 << 20;
// The socket's own send time-out, which only the zero-copy send obeys: a
// moment, so that it comes back when the client stops taking data and the
// wait for room is WaitToSend's.
constexpr int kSendFileWaitMs = 1;
// A receive time-out on the socket that is longer than wanted is lowered
// only when it is off by more than this (at most 100 ms), so a phase that
// waits costs a setsockopt now and then, not one per receive.
int SlackMs(int wantedMs) { return std::min(100, wantedMs / 8); }

// The longest the next call may wait under pace, given the call's own
// time-out (0: none); 0 when the pace has run out, -1 for no bound.
int WaitLimit(const ClientPace& pace, int timeoutMs) {
    if (!pace.Bounded()) return timeoutMs > 0 ? timeoutMs : -1;
    const int left = pace.LeftMs();
    return timeoutMs > 0 && timeoutMs < left ? timeoutMs : left;
}

// A wait of waitMs that timed out ended because the pace ran out, not by the
// call's own time-out.
bool CutShortByPace(const ClientPace& pace, int waitMs, int timeoutMs) {
    return pace.Bounded() && waitMs != timeoutMs && pace.LeftMs() == 0;
}

}  // namespace

ConnectionSocket::ConnectionSocket() = default;

ConnectionSocket::~ConnectionSocket() { Close(); }

bool ConnectionSocket::Accept(platform::SocketHandle listener, uint32_t* peer, bool blocking) {
    socket = blocking ? platform::SocketAcceptBlocking(listener, peer) : platform::SocketAccept(listener, peer);
    if (socket == platform::kInvalidSocket) {
        lastError = platform::LastError();
        return false;
    }
    openConnections.Add(socket);  // so the end of a stop can reach it
    buffer = new char[kBufferSize];
    readPos = dataEnd = buffer;
    return true;
}

void ConnectionSocket::Close() {
    if (socket != platform::kInvalidSocket) {
        openConnections.Remove(socket);
        platform::SocketClose(socket);
        socket = platform::kInvalidSocket;
    }
    delete[] buffer;
    buffer = nullptr;
    readPos = dataEnd = nullptr;
}

void ConnectionSocket::PaceRanOut(const ClientPace& pace) {
    lastError = platform::kSocketTimedOut;
    platform::LastErrorSet(platform::kSocketTimedOut);
    if (pace.ByRate()) tooSlow = true;
}

void ConnectionSocket::UseReceiveTimeout(int ms) {
    if (ms == appliedReceiveMs) return;
    // Shorter than wanted would end a receive too early: always raised.
    const bool raise = appliedReceiveMs != 0 && (ms == 0 || ms > appliedReceiveMs);
    const bool lower = ms != 0 && (appliedReceiveMs == 0 || appliedReceiveMs - ms > SlackMs(ms));
    if (!raise && !lower) return;
    platform::SocketSetReceiveTimeout(socket, ms);
    appliedReceiveMs = ms;
}

int ConnectionSocket::Receive(char* destination, int size) {
    const int waitMs = WaitLimit(receivePace, receiveTimeoutMs);
    if (waitMs == 0) {
        PaceRanOut(receivePace);
        return -1;
    }
    UseReceiveTimeout(waitMs < 0 ? 0 : waitMs);
    const auto start = Clock::now();
    const int n = platform::SocketReceive(socket, destination, size);
    receivePace.Charge(Clock::now() - start, n > 0 ? n : 0);
    if (n < 0) {
        lastError = platform::LastError();
        if (lastError == platform::kSocketTimedOut && CutShortByPace(receivePace, waitMs, receiveTimeoutMs)) {
            PaceRanOut(receivePace);
        }
        return -1;
    }
    bytesReceived += n;
    return n;
}

int ConnectionSocket::Fill() {
    if (buffer == nullptr) {
        // Closed or never accepted: there is nothing to receive into.
        lastError = platform::kSocketNotConnected;
        return -1;
    }
    const int n = Receive(buffer, kBufferSize);
    if (n >= 0) {
        readPos = buffer;
        dataEnd = buffer + n;
    }
    return n;
}

int ConnectionSocket::Peek(int count) {
    while (dataEnd - readPos < count) {
        const long kept = dataEnd - readPos;
        std::memmove(buffer, readPos, static_cast<size_t>(kept));
        readPos = buffer;
        dataEnd = buffer + kept;
        const int n = Receive(dataEnd, kBufferSize - static_cast<int>(kept));
        if (n <= 0) return n;
        dataEnd += n;
    }
    return count;
}

int ConnectionSocket::SendAll(const char* data, int length) {
    return SendAllWith(false, data, length);
}

int ConnectionSocket::SendAllHeld(const char* data, int length) {
    return SendAllWith(true, data, length);
}

bool ConnectionSocket::WaitToSend() {
    const int waitMs = WaitLimit(sendPace, sendTimeoutMs);
    if (waitMs == 0) {
        PaceRanOut(sendPace);
        return false;
    }
    const auto start = Clock::now();
    const bool ready = platform::SocketWaitWritable(socket, waitMs);
    sendPace.Charge(Clock::now() - start, 0);
    if (ready) return true;
    lastError = platform::LastError();
    if (lastError == platform::kSocketTimedOut && CutShortByPace(sendPace, waitMs, sendTimeoutMs)) PaceRanOut(sendPace);
    return false;
}

int ConnectionSocket::SendAllWith(bool held, const char* data, int length) {
    if (length <= 0) return 0;
    int sent = 0;
    while (sent < length) {
        // No send waits in the system: what fits goes at once, and the wait
        // for room is bounded here, so a client that has stopped reading
        // costs one send time-out, not one per piece.
        const int n = held ? platform::SocketTrySendMore(socket, data + sent, length - sent)
                           : platform::SocketTrySend(socket, data + sent, length - sent);
        if (n > 0) {
            bytesSent += n;
            sent += n;
            sendPace.Charge(ClientPace::Duration::zero(), n);
            continue;
        }
        const int error = platform::LastError();
        if (error != platform::kSocketTimedOut && error != platform::kSocketWouldBlock) {
            lastError = error;
            return sent == 0 ? -1 : sent;
        }
        if (!WaitToSend()) return sent == 0 ? -1 : sent;
    }
    return length;
}

bool ConnectionSocket::SendFile(platform::FileHandle fd, int64_t offset, int64_t count, int64_t& sent) {
    sent = 0;
    if (!sendFileWaitSet) {
        // The zero-copy send has no flag for "do not wait", and one call can
        // wait for room several times, each up to the socket's send time-out.
        platform::SocketSetSendTimeout(socket, kSendFileWaitMs);
        sendFileWaitSet = true;
    }
    while (sent < count) {
        const long piece = static_cast<long>(std::min<int64_t>(count - sent, kSendFilePiece));
        const auto start = Clock::now();
        const long n = platform::SocketSendFile(socket, fd, offset + sent, piece);
        sendPace.Charge(Clock::now() - start, n > 0 ? n : 0);
        if (n > 0) {
            bytesSent += n;
            sent += n;
            continue;
        }
        if (n == 0) return true;  // the file is shorter than it was
        const int error = platform::LastError();
        if (error != platform::kSocketTimedOut && error != platform::kSocketWouldBlock) {
            lastError = error;
            return false;
        }
        if (!WaitToSend()) {
            platform::LastErrorSet(lastError);
            return false;
        }
    }
    return true;
}

LineEnd ConnectionSocket::EndAfterFullLine(bool endsInCr) {
    const int first = Peek(1);
    if (first < 0) return LineEnd::Failed;
    if (first == 0) return LineEnd::Closed;
    if (*readPos == '\n') {
        ++readPos;
        return LineEnd::Newline;
    }
    if (endsInCr || *readPos != '\r') return LineEnd::Cut;
    const int both = Peek(2);
    if (both < 0) return LineEnd::Failed;
    if (both < 2) {
        // A CR and then the end of the stream: dropped as a final CR is.
        ++readPos;
        return LineEnd::Closed;
    }
    if (readPos[1] != '\n') return LineEnd::Cut;
    readPos += 2;
    return LineEnd::Newline;
}

char* ConnectionSocket::ReadLine(char* destination, int size, int* length, LineEnd* end) {
    int capacity = size - 1;
    if (capacity <= 0) return nullptr;
    // Only here, with nothing read yet, does the call fail.
    if (readPos >= dataEnd && Fill() <= 0) return nullptr;

    char* out = destination;
    LineEnd how = LineEnd::Newline;
    for (;;) {
        const int chunk = std::min(static_cast<int>(dataEnd - readPos), capacity);
        if (const void* lf = std::memchr(readPos, '\n', static_cast<size_t>(chunk))) {
            const int k = static_cast<int>(static_cast<const char*>(lf) - readPos);
            std::memcpy(out, readPos, static_cast<size_t>(k));
            out += k;
            readPos += k + 1;  // the LF is consumed, not copied
            break;
        }
        std::memcpy(out, readPos, static_cast<size_t>(chunk));
        out += chunk;
        readPos += chunk;
        capacity -= chunk;
        if (capacity == 0) {
            // Full: a line end right behind it is this line's, not the
            // next line's (which would read as empty).
            how = EndAfterFullLine(out[-1] == '\r');
            break;
        }
        if (readPos < dataEnd) continue;
        const int n = Fill();
        if (n <= 0) {
            how = n == 0 ? LineEnd::Closed : LineEnd::Failed;
            break;  // the partial line is returned
        }
    }
    if (out > destination && out[-1] == '\r') --out;
    *out = '\0';
    if (length != nullptr) *length = static_cast<int>(out - destination);
    if (end != nullptr) *end = how;
    return destination;
}

void ConnectionSocket::SetTimeouts(int receiveMs, int sendMs) {
    platform::SocketSetReceiveTimeout(socket, receiveMs);
    appliedReceiveMs = receiveMs;
    receiveTimeoutMs = receiveMs;
    sendTimeoutMs = sendMs;
}

void ConnectionSocket::SetMinimumRate(int windowMs, int bytesPerSecond) {
    const bool rated = windowMs > 0 && bytesPerSecond > 0;
    rateWindowMs = rated ? windowMs : 0;
    rateQuota = rated ? std::max<int64_t>(1, int64_t{bytesPerSecond} * windowMs / 1000) : 0;
    sendPace.Start(rateWindowMs, rateQuota);
}

void ConnectionSocket::BoundReceivesInAll() { receivePace.Start(receiveTimeoutMs, 0); }

void ConnectionSocket::PaceReceives() { receivePace.Start(rateWindowMs, rateQuota); }

void ConnectionSocket::CloseGracefully() {
    platform::SocketShutdownSend(socket);
    // The drain lets the client read the whole response before the close,
    // but a client that keeps sending must not hold the worker for ever:
    // the whole drain gets one receive time-out.
    BoundReceivesInAll();
    while (Fill() > 0) {
    }
    Close();
}
