#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/error_codes.h"
#include "platform/failure_injection.h"
#include "platform/last_error.h"
#include "platform/posix/errno_map.h"

namespace platform {

namespace {

std::atomic<SocketObserver> afterAcceptObserver{nullptr};
std::atomic<SocketObserver> beforeCloseObserver{nullptr};
std::atomic<SocketObserver> afterShortageObserver{nullptr};

// An accept that failed for want of a descriptor or of memory: the
// connection is still pending, and trying again at once fails again.
bool IsShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

bool IsBlocking(SocketHandle s) {
    int flags = fcntl(s, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

// Stores the Winsock code of the errno left by a failed call on s.
void StoreSocketError(SocketHandle s) {
    const int error = errno;
    LastErrorSet(WinsockErrorFromErrno(error, (error == EAGAIN || error == EWOULDBLOCK) && IsBlocking(s)));
}

timeval MillisecondsToTimeval(int ms) {
    if (ms < 0) ms = 0;
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

}  // namespace

int SocketsStart() { return 0; }

void SocketsStop() {}

SocketHandle SocketCreateTcp() {
    SocketHandle s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        LastErrorSet(WinsockErrorFromErrno(errno, true));
        return kInvalidSocket;
    }
    return s;
}

void SocketSetReuseAddress(SocketHandle s) {
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

bool SocketBind(SocketHandle s, uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        StoreSocketError(s);
        return false;
    }
    return true;
}

bool SocketListen(SocketHandle s) {
    if (::listen(s, SOMAXCONN) != 0) {
        StoreSocketError(s);
        return false;
    }
    return true;
}

namespace {

SocketHandle AcceptWithFlags(SocketHandle listener, uint32_t* peerAddress, int flags) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    SocketHandle s;
    do {
        s = ::accept4(listener, reinterpret_cast<sockaddr*>(&sa), &length, flags);
    } while (s < 0 && errno == EINTR);
    const int error = errno;
    if (s < 0) StoreSocketError(listener);
    // Every accept call, successful or not, re-enables the notification of
    // the next pending connection: at once, or after a pause when the
    // process is short of descriptors (else the same connection would be
    // offered and refused in a tight loop).
    SocketObserver observer = afterAcceptObserver.load();
    if (s < 0 && IsShortage(error)) {
        if (SocketObserver backOff = afterShortageObserver.load()) observer = backOff;
    }
    if (observer != nullptr) {
        const int code = LastError();
        observer(listener);
        LastErrorSet(code);
        errno = error;
    }
    if (s < 0) return kInvalidSocket;
    if (peerAddress != nullptr) *peerAddress = sa.sin_family == AF_INET ? sa.sin_addr.s_addr : 0;
    return s;
}

}  // namespace

SocketHandle SocketAccept(SocketHandle listener, uint32_t* peerAddress) {
    // As on the original host, the accepted socket takes over the listener's
    // non-blocking mode; the connection's driver makes it blocking.
    int flags = SOCK_CLOEXEC;
    if (!IsBlocking(listener)) flags |= SOCK_NONBLOCK;
    return AcceptWithFlags(listener, peerAddress, flags);
}

SocketHandle SocketAcceptBlocking(SocketHandle listener, uint32_t* peerAddress) {
    return AcceptWithFlags(listener, peerAddress, SOCK_CLOEXEC);
}

int SocketReceive(SocketHandle s, void* data, int size) {
    if (size < 0) size = 0;
    ssize_t n;
    do {
        n = ::recv(s, data, static_cast<size_t>(size), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        StoreSocketError(s);
        return -1;
    }
    return static_cast<int>(n);
}

namespace {

int SendWithFlags(SocketHandle s, const void* data, int size, int flags) {
    if (size < 0) size = 0;
    ssize_t n;
    do {
        n = ::send(s, data, static_cast<size_t>(size), flags | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        StoreSocketError(s);
        return -1;
    }
    return static_cast<int>(n);
}

}  // namespace

int SocketSend(SocketHandle s, const void* data, int size) {
    return SendWithFlags(s, data, size, 0);
}

int SocketTrySend(SocketHandle s, const void* data, int size) {
    return SendWithFlags(s, data, size, MSG_DONTWAIT);
}

int SocketTrySendMore(SocketHandle s, const void* data, int size) {
    return SendWithFlags(s, data, size, MSG_DONTWAIT | MSG_MORE);
}

long SocketSendFile(SocketHandle s, FileHandle fd, int64_t offset, long count) {
    if (count <= 0) return 0;
    if (FailureDue(FailurePoint::SocketSendFile)) return -1;
    off_t position = static_cast<off_t>(offset);
    // sendfile has no MSG_NOSIGNAL: hold SIGPIPE back on this thread and
    // swallow the one a vanished peer raises, so the failure is an error
    // code and never a signal, whatever the process does with SIGPIPE.
    sigset_t pipeSet, oldSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
    sigset_t pending;
    sigpending(&pending);
    const bool pipeWasPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n;
    do {
        n = ::sendfile(s, fd, &position, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    if (n < 0 && error == EPIPE && !pipeWasPending) {
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    if (n < 0) {
        errno = error;
        StoreSocketError(s);
        // A kernel without the call: the same answer as a file it cannot send.
        if (error == ENOSYS) LastErrorSet(kErrorNotSupported);
        return -1;
    }
    return static_cast<long>(n);
}

bool SocketWaitWritable(SocketHandle s, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd p{s, POLLOUT, 0};
        const int n = ::poll(&p, 1, wait);
        if (n > 0) return true;  // room, or an error the next send reports
        if (n == 0) {
            LastErrorSet(kSocketTimedOut);
            return false;
        }
        if (errno != EINTR) {
            StoreSocketError(s);
            return false;
        }
    }
}

bool SocketSetBlocking(SocketHandle s, bool blocking) {
    int flags = fcntl(s, F_GETFL);
    if (flags < 0) {
        StoreSocketError(s);
        return false;
    }
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (wanted != flags && fcntl(s, F_SETFL, wanted) != 0) {
        StoreSocketError(s);
        return false;
    }
    return true;
}

void SocketSetTimeouts(SocketHandle s, int receiveMs, int sendMs) {
    SocketSetReceiveTimeout(s, receiveMs);
    SocketSetSendTimeout(s, sendMs);
}

void SocketSetReceiveTimeout(SocketHandle s, int ms) {
    // 0 means no time-out, as on the original host.
    timeval time = MillisecondsToTimeval(ms);
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &time, sizeof time);
}

void SocketSetSendTimeout(SocketHandle s, int ms) {
    timeval time = MillisecondsToTimeval(ms);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &time, sizeof time);
}

void SocketShutdownSend(SocketHandle s) {
    if (::shutdown(s, SHUT_WR) != 0) StoreSocketError(s);
}

void SocketShutdownBoth(SocketHandle s) {
    if (::shutdown(s, SHUT_RDWR) != 0) StoreSocketError(s);
}

void SocketClose(SocketHandle s) {
    if (s == kInvalidSocket) return;
    if (SocketObserver observer = beforeCloseObserver.load()) observer(s);
    // close is not retried on EINTR: the descriptor is released either way.
    if (::close(s) != 0) LastErrorSet(WinsockErrorFromErrno(errno, true));
}

void SetSocketObservers(SocketObserver afterAccept, SocketObserver beforeClose, SocketObserver afterShortage) {
    afterAcceptObserver.store(afterAccept);
    beforeCloseObserver.store(beforeClose);
    afterShortageObserver.store(afterShortage);
}

bool SocketLocalAddress(SocketHandle s, uint32_t* address, uint16_t* port) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
        StoreSocketError(s);
        return false;
    }
    if (address != nullptr) *address = sa.sin_addr.s_addr;
    if (port != nullptr) *port = ntohs(sa.sin_port);
    return true;
}

uint32_t ParseIPv4(const char* text) {
    if (text == nullptr) return kAddressNone;
    return ::inet_addr(text);
}

}  // namespace platform
