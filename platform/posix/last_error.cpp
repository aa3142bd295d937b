/*
 * Keeps an error code per thread and turns codes into text, with one number space for both errno
 * values and Winsock socket codes. WinsockErrorFromErrno moves a failed socket call's errno into
 * the Winsock range, LastErrorSet can store the result, and ErrorText picks its source by range:
 * the table here for Winsock codes, the C library for the rest. Both tables are constant, so the
 * stored code is the only state that changes, and it needs no lock because each thread has its
 * own.
 */
#include "platform/last_error.h"

#include <cerrno>
#include <cstring>

#include "platform/error_codes.h"
#include "platform/posix/errno_map.h"

namespace platform {

namespace {

// Each thread starts at 0 and sees only its own code, so a failure must be read on the thread that
// recorded it. Nothing here resets it after a success, so it means something only after a call
// that reported failure.
thread_local int lastErrorCode = 0;

// Winsock codes beyond those the server names in error_codes.h.
constexpr int kSocketInProgress = 10036;
constexpr int kSocketAlreadyInProgress = 10037;
constexpr int kSocketDestinationRequired = 10039;
constexpr int kSocketMessageTooLong = 10040;
constexpr int kSocketWrongProtocol = 10041;
constexpr int kSocketBadOption = 10042;
constexpr int kSocketProtocolNotSupported = 10043;
constexpr int kSocketTypeNotSupported = 10044;
constexpr int kSocketOperationNotSupported = 10045;
constexpr int kSocketFamilyNotSupported = 10046;
constexpr int kSocketAddressFamilyNotSupported = 10047;
constexpr int kSocketNetworkReset = 10052;
constexpr int kSocketAlreadyConnected = 10056;
constexpr int kSocketTooManyReferences = 10059;
constexpr int kSocketLinkLoop = 10062;
constexpr int kSocketNameTooLong = 10063;
constexpr int kSocketHostDown = 10064;
constexpr int kSocketHostUnreachable = 10065;

struct ErrnoCode {
    int error;
    int code;
};

// Two errno values may share a code, as EACCES and EPERM do, so the way back is ambiguous. EAGAIN
// has no entry because its code depends on the socket's mode, which WinsockErrorFromErrno settles
// before it searches here.
const ErrnoCode kErrnoCodes[] = {
    {EINTR, kSocketInterrupted},
    {EBADF, kSocketBadHandle},
    {EACCES, kSocketAccessDenied},
    {EPERM, kSocketAccessDenied},
    {EFAULT, kSocketBadPointer},
    {EINVAL, kSocketInvalidArgument},
    {EMFILE, kSocketTooManyOpen},
    {ENFILE, kSocketTooManyOpen},
    {EINPROGRESS, kSocketInProgress},
    {EALREADY, kSocketAlreadyInProgress},
    {ENOTSOCK, kSocketNotASocket},
    {EDESTADDRREQ, kSocketDestinationRequired},
    {EMSGSIZE, kSocketMessageTooLong},
    {EPROTOTYPE, kSocketWrongProtocol},
    {ENOPROTOOPT, kSocketBadOption},
    {EPROTONOSUPPORT, kSocketProtocolNotSupported},
    {ESOCKTNOSUPPORT, kSocketTypeNotSupported},
    {EOPNOTSUPP, kSocketOperationNotSupported},
    {EPFNOSUPPORT, kSocketFamilyNotSupported},
    {EAFNOSUPPORT, kSocketAddressFamilyNotSupported},
    {EADDRINUSE, kSocketAddressInUse},
    {EADDRNOTAVAIL, kSocketAddressNotAvailable},
    {ENETDOWN, kSocketNetworkDown},
    {ENETUNREACH, kSocketNetworkUnreachable},
    {ENETRESET, kSocketNetworkReset},
    {ECONNABORTED, kSocketConnectionAborted},
    {ECONNRESET, kSocketConnectionReset},
    // A send to a peer that has gone away: the connection was reset.
    {EPIPE, kSocketConnectionReset},
    {ENOBUFS, kSocketNoBufferSpace},
    {ENOMEM, kSocketNoBufferSpace},
    {EISCONN, kSocketAlreadyConnected},
    {ENOTCONN, kSocketNotConnected},
    {ESHUTDOWN, kSocketShutDown},
    {ETOOMANYREFS, kSocketTooManyReferences},
    {ETIMEDOUT, kSocketTimedOut},
    {ECONNREFUSED, kSocketConnectionRefused},
    {ELOOP, kSocketLinkLoop},
    {ENAMETOOLONG, kSocketNameTooLong},
    {EHOSTDOWN, kSocketHostDown},
    {EHOSTUNREACH, kSocketHostUnreachable},
};

struct CodeText {
    int code;
    const char* text;
};

// Short texts of our own for the socket codes.
const CodeText kWinsockTexts[] = {
    {kSocketInterrupted, "Interrupted socket call."},
    {kSocketBadHandle, "Bad descriptor."},
    {kSocketAccessDenied, "Permission denied for the socket operation."},
    {kSocketBadPointer, "Bad address argument."},
    {kSocketInvalidArgument, "Invalid argument."},
    {kSocketTooManyOpen, "Too many open descriptors."},
    {kSocketWouldBlock, "The non-blocking operation would block."},
    {kSocketInProgress, "Operation in progress."},
    {kSocketAlreadyInProgress, "Operation already in progress."},
    {kSocketNotASocket, "Not a socket."},
    {kSocketDestinationRequired, "Destination address required."},
    {kSocketMessageTooLong, "Message too long."},
    {kSocketWrongProtocol, "Wrong protocol for the socket type."},
    {kSocketBadOption, "Unknown or unsupported socket option."},
    {kSocketProtocolNotSupported, "Protocol not supported."},
    {kSocketTypeNotSupported, "Socket type not supported."},
    {kSocketOperationNotSupported, "Operation not supported on the socket."},
    {kSocketFamilyNotSupported, "Protocol family not supported."},
    {kSocketAddressFamilyNotSupported, "Address family not supported."},
    {kSocketAddressInUse, "Address already in use."},
    {kSocketAddressNotAvailable, "Address not available on this machine."},
    {kSocketNetworkDown, "Network is down."},
    {kSocketNetworkUnreachable, "Network unreachable."},
    {kSocketNetworkReset, "Connection dropped by the network."},
    {kSocketConnectionAborted, "Connection aborted on this side."},
    {kSocketConnectionReset, "Connection reset by the peer."},
    {kSocketNoBufferSpace, "No buffer space for the socket operation."},
    {kSocketAlreadyConnected, "Socket already connected."},
    {kSocketNotConnected, "Socket not connected."},
    {kSocketShutDown, "Socket already shut down in that direction."},
    {kSocketTooManyReferences, "Too many references."},
    {kSocketTimedOut, "The operation timed out."},
    {kSocketConnectionRefused, "Connection refused."},
    {kSocketLinkLoop, "Too many levels of links."},
    {kSocketNameTooLong, "Name too long."},
    {kSocketHostDown, "Host is down."},
    {kSocketHostUnreachable, "Host unreachable."},
};

}  // namespace

int LastError() { return lastErrorCode; }

void LastErrorSet(int code) { lastErrorCode = code; }

// The range is half open: 10000 and 11999 are in, 12000 is out. ErrorText relies on plain errno
// values lying below it.
bool IsWinsockError(int code) { return code >= 10000 && code < 12000; }

int WinsockErrorFromErrno(int error, bool blockingSocket) {
    // A blocking socket reports EAGAIN when its send or receive timeout runs out, so that counts
    // as timed out; on a non-blocking one it only means that nothing could be done yet. Both names
    // are tested because POSIX lets their values differ.
    if (error == EAGAIN || error == EWOULDBLOCK) return blockingSocket ? kSocketTimedOut : kSocketWouldBlock;
    for (const ErrnoCode& entry : kErrnoCodes) {
        if (entry.error == error) return entry.code;
    }
    // An errno without an entry passes through unchanged: ENOENT, 2 on Linux, stays 2, lies
    // outside the Winsock range, and so gets the system's text from ErrorText.
    return error;
}

std::string ErrorText(int code) {
    if (IsWinsockError(code)) {
        for (const CodeText& entry : kWinsockTexts) {
            if (entry.code == code) return entry.text;
        }
        // A code in the range but without a table entry still yields its number, so the reader can
        // look it up.
        return "Winsock error " + std::to_string(code) + ".";
    }
    // The result is copied into a std::string before this buffer goes out of scope, so the caller
    // holds no pointer into it.
    char text[256];
    // The GNU strerror_r returns its text, which may or may not be in text.
    return strerror_r(code, text, sizeof text);
}

}  // namespace platform
