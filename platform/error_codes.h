#pragma once
// Error numbers the server's logs and callbacks speak: the numbering of the
// original host (Winsock for sockets, Win32 otherwise) on every platform, so
// a log line reads the same wherever the server runs. The names are the
// layer's own; each twin maps its system's codes onto these numbers.

namespace platform {

// Winsock numbering, used for every socket failure.
constexpr int kSocketInterrupted = 10004;
constexpr int kSocketBadHandle = 10009;
constexpr int kSocketAccessDenied = 10013;
constexpr int kSocketBadPointer = 10014;
constexpr int kSocketInvalidArgument = 10022;
constexpr int kSocketTooManyOpen = 10024;
constexpr int kSocketWouldBlock = 10035;
constexpr int kSocketNotASocket = 10038;
constexpr int kSocketAddressInUse = 10048;
constexpr int kSocketAddressNotAvailable = 10049;
constexpr int kSocketNetworkDown = 10050;
constexpr int kSocketNetworkUnreachable = 10051;
constexpr int kSocketConnectionAborted = 10053;
constexpr int kSocketConnectionReset = 10054;
constexpr int kSocketNoBufferSpace = 10055;
constexpr int kSocketNotConnected = 10057;
constexpr int kSocketShutDown = 10058;
constexpr int kSocketTimedOut = 10060;
constexpr int kSocketConnectionRefused = 10061;

// Win32 numbering, used where the server's behaviour depends on the code.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorTooManyOpenFiles = 4;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorNotEnoughMemory = 8;
constexpr int kErrorOutOfMemory = 14;
constexpr int kErrorNotSupported = 50;
constexpr int kErrorBrokenPipe = 109;
constexpr int kErrorInsufficientBuffer = 122;
constexpr int kErrorInvalidName = 123;
constexpr int kErrorNoData = 232;
constexpr int kErrorMoreData = 234;
constexpr int kErrorOperationAborted = 995;
constexpr int kErrorServiceDoesNotExist = 1060;
constexpr int kErrorServiceControllerConnect = 1063;
constexpr int kErrorInvalidIndex = 1413;
constexpr int kErrorNoSystemResources = 1450;

// A failure for want of descriptors or memory: the thing asked for may well
// exist, and the same call can succeed a moment later.
constexpr bool IsResourceShortage(int code) {
    return code == kSocketTooManyOpen || code == kSocketNoBufferSpace || code == kErrorTooManyOpenFiles ||
           code == kErrorNotEnoughMemory || code == kErrorOutOfMemory || code == kErrorNoSystemResources;
}

}  // namespace platform
