#pragma once
// Error numbers the server's logs and callbacks speak.

// Winsock numbering, used for every socket failure.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;

// Win32 numbering, used where the server's behaviour depends on the code.
constexpr int ERROR_FILE_NOT_FOUND = 2;
constexpr int ERROR_ACCESS_DENIED = 5;
constexpr int ERROR_BROKEN_PIPE = 109;
constexpr int ERROR_INSUFFICIENT_BUFFER = 122;
constexpr int ERROR_NO_DATA = 232;
constexpr int ERROR_MORE_DATA = 234;
constexpr int ERROR_OPERATION_ABORTED = 995;
constexpr int ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr int ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr int ERROR_INVALID_INDEX = 1413;
