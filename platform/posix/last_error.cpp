#include "platform/last_error.h"

#include <cerrno>
#include <cstring>

#include "platform/error_codes.h"
#include "platform/posix/errno_map.h"

namespace platform {

namespace {

thread_local int lastErrorCode = 0;

// Winsock codes beyond those the server names in error_codes.h.
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAENETRESET = 10052;
constexpr int WSAEISCONN = 10056;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;

struct ErrnoCode {
    int error;
    int code;
};

const ErrnoCode kErrnoCodes[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    // A send to a peer that has gone away: the connection was reset.
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

struct CodeText {
    int code;
    const char* text;
};

// Short texts of our own for the socket codes.
const CodeText kWinsockTexts[] = {
    {WSAEINTR, "Interrupted socket call."},
    {WSAEBADF, "Bad descriptor."},
    {WSAEACCES, "Permission denied for the socket operation."},
    {WSAEFAULT, "Bad address argument."},
    {WSAEINVAL, "Invalid argument."},
    {WSAEMFILE, "Too many open descriptors."},
    {WSAEWOULDBLOCK, "The non-blocking operation would block."},
    {WSAEINPROGRESS, "Operation in progress."},
    {WSAEALREADY, "Operation already in progress."},
    {WSAENOTSOCK, "Not a socket."},
    {WSAEDESTADDRREQ, "Destination address required."},
    {WSAEMSGSIZE, "Message too long."},
    {WSAEPROTOTYPE, "Wrong protocol for the socket type."},
    {WSAENOPROTOOPT, "Unknown or unsupported socket option."},
    {WSAEPROTONOSUPPORT, "Protocol not supported."},
    {WSAESOCKTNOSUPPORT, "Socket type not supported."},
    {WSAEOPNOTSUPP, "Operation not supported on the socket."},
    {WSAEPFNOSUPPORT, "Protocol family not supported."},
    {WSAEAFNOSUPPORT, "Address family not supported."},
    {WSAEADDRINUSE, "Address already in use."},
    {WSAEADDRNOTAVAIL, "Address not available on this machine."},
    {WSAENETDOWN, "Network is down."},
    {WSAENETUNREACH, "Network unreachable."},
    {WSAENETRESET, "Connection dropped by the network."},
    {WSAECONNABORTED, "Connection aborted on this side."},
    {WSAECONNRESET, "Connection reset by the peer."},
    {WSAENOBUFS, "No buffer space for the socket operation."},
    {WSAEISCONN, "Socket already connected."},
    {WSAENOTCONN, "Socket not connected."},
    {WSAESHUTDOWN, "Socket already shut down in that direction."},
    {WSAETOOMANYREFS, "Too many references."},
    {WSAETIMEDOUT, "The operation timed out."},
    {WSAECONNREFUSED, "Connection refused."},
    {WSAELOOP, "Too many levels of links."},
    {WSAENAMETOOLONG, "Name too long."},
    {WSAEHOSTDOWN, "Host is down."},
    {WSAEHOSTUNREACH, "Host unreachable."},
};

}  // namespace

int GetLastError() { return lastErrorCode; }

void SetLastError(int code) { lastErrorCode = code; }

bool IsWinsockError(int code) { return code >= 10000 && code < 12000; }

int WinsockErrorFromErrno(int error, bool blockingSocket) {
    if (error == EAGAIN || error == EWOULDBLOCK) return blockingSocket ? WSAETIMEDOUT : WSAEWOULDBLOCK;
    for (const ErrnoCode& entry : kErrnoCodes) {
        if (entry.error == error) return entry.code;
    }
    return error;
}

std::string ErrorText(int code) {
    if (IsWinsockError(code)) {
        for (const CodeText& entry : kWinsockTexts) {
            if (entry.code == code) return entry.text;
        }
        return "Winsock error " + std::to_string(code) + ".";
    }
    char text[256];
    // The GNU strerror_r returns its text, which may or may not be in text.
    return strerror_r(code, text, sizeof text);
}

}  // namespace platform
