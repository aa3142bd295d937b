// Winsock. Every failure keeps WSAGetLastError's code, which is the
// thread's last error itself, so the numbers are the system's own.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <type_traits>
#include <unordered_set>

#include "platform/error_codes.h"
#include "platform/failure_injection.h"
#include "platform/last_error.h"
#include "platform/win32/queue_window.h"

namespace platform {

static_assert(std::is_same_v<SocketHandle, SOCKET>);
static_assert(kInvalidSocket == INVALID_SOCKET);
static_assert(kSocketTimedOut == WSAETIMEDOUT && kSocketWouldBlock == WSAEWOULDBLOCK &&
              kSocketAddressInUse == WSAEADDRINUSE && kSocketConnectionReset == WSAECONNRESET &&
              kSocketInvalidArgument == WSAEINVAL && kSocketNotConnected == WSAENOTCONN);
static_assert(kAddressNone == INADDR_NONE);

namespace {

std::atomic<SocketObserver> afterAcceptObserver{nullptr};
std::atomic<SocketObserver> beforeCloseObserver{nullptr};
std::atomic<SocketObserver> afterShortageObserver{nullptr};

// Windows cannot say whether a socket is in non-blocking mode, so the
// sockets this layer was asked to make non-blocking are remembered (a
// socket registered for window messages is non-blocking too, and says so
// by refusing a mode change with WSAEINVAL).
std::mutex nonBlockingLock;
std::unordered_set<SocketHandle> nonBlocking;

bool RememberedNonBlocking(SocketHandle s) {
    std::lock_guard<std::mutex> guard(nonBlockingLock);
    return nonBlocking.count(s) != 0;
}

void Remember(SocketHandle s, bool isNonBlocking) {
    std::lock_guard<std::mutex> guard(nonBlockingLock);
    if (isNonBlocking) {
        nonBlocking.insert(s);
    } else {
        nonBlocking.erase(s);
    }
}

bool SetMode(SocketHandle s, bool blocking) {
    u_long nonBlockingMode = blocking ? 0 : 1;
    return ::ioctlsocket(s, FIONBIO, &nonBlockingMode) == 0;
}

// An accept that failed for want of a socket or of memory: the connection
// is still pending, and trying again at once fails again.
bool IsShortage(int error) { return error == WSAEMFILE || error == WSAENOBUFS; }

void SetOption(SocketHandle s, int option, DWORD value) {
    ::setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

int SocketsStart() {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
}

void SocketsStop() { ::WSACleanup(); }

SocketHandle SocketCreateTcp() {
    // Overlapped, as socket() makes them, which the send and receive
    // time-outs need; not inheritable, so no program the server starts
    // holds a connection or a listener.
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
        // Windows 7 before its first service pack has no such flag.
        s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET) ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    return s;
}

void SocketSetReuseAddress(SocketHandle s) { SetOption(s, SO_REUSEADDR, 1); }

bool SocketBind(SocketHandle s, uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = ::htons(port);
    return ::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

bool SocketListen(SocketHandle s) { return ::listen(s, SOMAXCONN) == 0; }

namespace {

SocketHandle AcceptOne(SocketHandle listener, uint32_t* peerAddress) {
    sockaddr_in sa{};
    int length = sizeof sa;
    SOCKET s = ::accept(listener, reinterpret_cast<sockaddr*>(&sa), &length);
    const int error = s == INVALID_SOCKET ? ::WSAGetLastError() : 0;
    // Every accept call re-enables the listener's next notification; after
    // a shortage the observer holds it back for a moment, or the same
    // connection would be offered and refused in a tight loop.
    SocketObserver observer = afterAcceptObserver.load();
    if (IsShortage(error)) {
        if (SocketObserver backOff = afterShortageObserver.load()) observer = backOff;
    }
    if (observer != nullptr) observer(listener);
    if (s == INVALID_SOCKET) {
        ::WSASetLastError(error);
        return kInvalidSocket;
    }
    // The accepted socket need not take over the listener's "not inheritable"
    // (Wine's does not); the programs the server starts inherit only the
    // handles named for them, so the moment before this is no leak.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    if (peerAddress != nullptr) *peerAddress = sa.sin_family == AF_INET ? sa.sin_addr.s_addr : 0;
    return s;
}

}  // namespace

SocketHandle SocketAccept(SocketHandle listener, uint32_t* peerAddress) {
    // The accepted socket takes over the listener's registration for window
    // messages and its non-blocking mode, as the connection driver expects.
    SocketHandle s = AcceptOne(listener, peerAddress);
    if (s != kInvalidSocket && RememberedNonBlocking(listener)) Remember(s, true);
    return s;
}

SocketHandle SocketAcceptBlocking(SocketHandle listener, uint32_t* peerAddress) {
    SocketHandle s = AcceptOne(listener, peerAddress);
    if (s == kInvalidSocket) return s;
    // A registration for window messages taken over from the listener keeps
    // the socket non-blocking: it is ended first.
    QueueUnwatchAccepted(s);
    if (!SetMode(s, true)) {
        const int error = ::WSAGetLastError();
        ::closesocket(s);
        ::WSASetLastError(error);
        return kInvalidSocket;
    }
    return s;
}

int SocketReceive(SocketHandle s, void* data, int size) {
    const int n = ::recv(s, static_cast<char*>(data), size < 0 ? 0 : size, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int SocketSend(SocketHandle s, const void* data, int size) {
    const int n = ::send(s, static_cast<const char*>(data), size < 0 ? 0 : size, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int SocketTrySend(SocketHandle s, const void* data, int size) {
    if (size < 0) size = 0;
    // Windows has no flag for one send that does not wait: the socket is
    // non-blocking for the one call. A socket registered for window
    // messages refuses the change because it is non-blocking already.
    const bool wasBlocking = !RememberedNonBlocking(s) && SetMode(s, false);
    const int n = ::send(s, static_cast<const char*>(data), size, 0);
    const int error = n == SOCKET_ERROR ? ::WSAGetLastError() : 0;
    if (wasBlocking) SetMode(s, true);
    if (n != SOCKET_ERROR) return n;
    // On a socket the caller keeps blocking, "nothing fits" reads as a send
    // that waited in vain.
    ::WSASetLastError(error == WSAEWOULDBLOCK && wasBlocking ? WSAETIMEDOUT : error);
    return -1;
}

// Windows has no "more follows" hint; with Nagle's rule (on by default) the
// system joins small pieces that follow each other closely anyway.
int SocketTrySendMore(SocketHandle s, const void* data, int size) { return SocketTrySend(s, data, size); }

long SocketSendFile(SocketHandle, FileHandle, int64_t, long count) {
    // TransmitFile is left alone: client editions of Windows run at most two
    // of them at a time and queue the rest, and a transmission cut short by
    // the send time-out does not say how much of it left. The caller copies
    // the file instead, which every edition does at full speed.
    if (FailureDue(FailurePoint::SocketSendFile)) return -1;
    if (count <= 0) return 0;
    ::SetLastError(kErrorNotSupported);
    return -1;
}

bool SocketWaitWritable(SocketHandle s, int timeoutMs) {
    WSAPOLLFD entry{};
    entry.fd = s;
    entry.events = POLLWRNORM;
    const int n = ::WSAPoll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (n > 0) return true;  // room, or an error the next send reports
    if (n == 0) ::WSASetLastError(WSAETIMEDOUT);
    return false;
}

bool SocketSetBlocking(SocketHandle s, bool blocking) {
    if (!SetMode(s, blocking)) return false;
    Remember(s, !blocking);
    return true;
}

void SocketSetTimeouts(SocketHandle s, int receiveMs, int sendMs) {
    SocketSetReceiveTimeout(s, receiveMs);
    SocketSetSendTimeout(s, sendMs);
}

// Milliseconds as a DWORD; 0 means no time-out.
void SocketSetReceiveTimeout(SocketHandle s, int ms) { SetOption(s, SO_RCVTIMEO, ms < 0 ? 0 : static_cast<DWORD>(ms)); }

void SocketSetSendTimeout(SocketHandle s, int ms) { SetOption(s, SO_SNDTIMEO, ms < 0 ? 0 : static_cast<DWORD>(ms)); }

void SocketShutdownSend(SocketHandle s) { ::shutdown(s, SD_SEND); }

void SocketShutdownBoth(SocketHandle s) {
    ::shutdown(s, SD_BOTH);
    // Windows does not promise that a shutdown ends a receive that already
    // waits on another thread; cancelling the socket's pending calls does.
    const DWORD error = ::GetLastError();
    ::CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
    ::SetLastError(error);
}

void SocketClose(SocketHandle s) {
    if (s == kInvalidSocket) return;
    if (SocketObserver observer = beforeCloseObserver.load()) observer(s);
    Remember(s, false);
    ::closesocket(s);
}

void SetSocketObservers(SocketObserver afterAccept, SocketObserver beforeClose, SocketObserver afterShortage) {
    afterAcceptObserver.store(afterAccept);
    beforeCloseObserver.store(beforeClose);
    afterShortageObserver.store(afterShortage);
}

bool SocketLocalAddress(SocketHandle s, uint32_t* address, uint16_t* port) {
    sockaddr_in sa{};
    int length = sizeof sa;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return false;
    if (address != nullptr) *address = sa.sin_addr.s_addr;
    if (port != nullptr) *port = ::ntohs(sa.sin_port);
    return true;
}

uint32_t ParseIPv4(const char* text) {
    if (text == nullptr) return kAddressNone;
    return ::inet_addr(text);
}

}  // namespace platform
