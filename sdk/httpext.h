/*
 * Korvane extension interface.
 *
 * An extension is a DLL on Windows, and a shared object named *.dll on
 * POSIX, that exports three C functions: GetExtensionVersion,
 * HttpExtensionProc and, optionally, TerminateExtension. The server loads it
 * on first use, calls GetExtensionVersion once, calls HttpExtensionProc once
 * per request on the worker thread that serves it, and calls
 * TerminateExtension before it unloads the module at shutdown. The same
 * source builds for both: on Windows this header takes the scalar types
 * from <windows.h> and marks the entry points for export.
 *
 * This header is plain C and may be included from C or C++. It declares the
 * version 5.0 interface: types, structures, request codes, status codes,
 * termination flags and the four server callbacks. Only synchronous use is
 * served: every callback runs and returns before the next one may be made.
 */
#ifndef KORVANE_HTTPEXT_H
#define KORVANE_HTTPEXT_H

#ifdef _WIN32
/* On Windows the scalar types, WINAPI, TRUE and FALSE are the system's own. */
#include <windows.h>
/* What a DLL built against this header exports: its entry points, and
 * nothing of the runtime it links statically. */
#define KORVANE_EXTENSION_ENTRY __declspec(dllexport)
#else
#include <stdint.h>

/* Scalar types of the interface (32-bit DWORD and BOOL, as on Windows). */
typedef uint32_t DWORD;
typedef int BOOL;
typedef char CHAR;
typedef unsigned char BYTE;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef BYTE* LPBYTE;

#ifndef WINAPI
/* The system's standard calling convention, which is the C one here. */
#define WINAPI
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
/* A shared object exports its global functions as they are. */
#define KORVANE_EXTENSION_ENTRY
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque connection handle: handed to the extension, given back to every callback. */
typedef LPVOID HCONN;

/* Interface version the server speaks: 5.0. */
#define HSE_VERSION_MAJOR 5
#define HSE_VERSION_MINOR 0
/* dwVersion / dwExtensionVersion form: major in the high word, minor in the low word. */
#define HSE_VERSION ((DWORD)(((DWORD)HSE_VERSION_MAJOR << 16) | (DWORD)HSE_VERSION_MINOR))

/* Size of HSE_VERSION_INFO.lpszExtensionDesc. */
#define HSE_MAX_EXT_DLL_NAME_LEN 256
/* Size of EXTENSION_CONTROL_BLOCK.lpszLogData. */
#define HSE_LOG_BUFFER_LEN 80

/* Results of HttpExtensionProc (the server treats them all alike). */
#define HSE_STATUS_SUCCESS 1                /* the request is done */
#define HSE_STATUS_SUCCESS_AND_KEEP_CONN 2  /* done; keep-alive is not offered, the connection closes */
#define HSE_STATUS_PENDING 3                /* asynchronous completion: not supported, the request ends */
#define HSE_STATUS_ERROR 4                  /* the request failed; the status is dwHttpStatusCode */

/* Request codes of ServerSupportFunction. */
#define HSE_REQ_BASE 0
#define HSE_REQ_SEND_URL_REDIRECT_RESP (HSE_REQ_BASE + 1) /* not served: returns FALSE */
#define HSE_REQ_SEND_URL (HSE_REQ_BASE + 2)               /* not served: returns FALSE */
#define HSE_REQ_SEND_RESPONSE_HEADER (HSE_REQ_BASE + 3)   /* buffer: status text or NULL; data type: header text or NULL */
#define HSE_REQ_DONE_WITH_SESSION (HSE_REQ_BASE + 4)      /* not served: returns FALSE */
#define HSE_REQ_END_RESERVED 1000
#define HSE_REQ_MAP_URL_TO_PATH (HSE_REQ_END_RESERVED + 1)     /* not served */
#define HSE_REQ_GET_SSPI_INFO (HSE_REQ_END_RESERVED + 2)       /* not served */
#define HSE_APPEND_LOG_PARAMETER (HSE_REQ_END_RESERVED + 3)    /* not served */
#define HSE_REQ_IO_COMPLETION (HSE_REQ_END_RESERVED + 5)       /* not served */
#define HSE_REQ_TRANSMIT_FILE (HSE_REQ_END_RESERVED + 6)       /* not served */
#define HSE_REQ_REFRESH_ISAPI_ACL (HSE_REQ_END_RESERVED + 7)   /* not served */
#define HSE_REQ_IS_KEEP_CONN (HSE_REQ_END_RESERVED + 8)        /* not served */
#define HSE_REQ_ASYNC_READ_CLIENT (HSE_REQ_END_RESERVED + 10)  /* not served */
#define HSE_REQ_GET_IMPERSONATION_TOKEN (HSE_REQ_END_RESERVED + 11) /* not served */
#define HSE_REQ_MAP_URL_TO_PATH_EX (HSE_REQ_END_RESERVED + 12) /* not served */
#define HSE_REQ_ABORTIVE_CLOSE (HSE_REQ_END_RESERVED + 14)     /* not served */
#define HSE_REQ_GET_CERT_INFO_EX (HSE_REQ_END_RESERVED + 15)   /* not served */
#define HSE_REQ_SEND_RESPONSE_HEADER_EX (HSE_REQ_END_RESERVED + 16) /* buffer: HSE_SEND_HEADER_EX_INFO */
#define HSE_REQ_CLOSE_CONNECTION (HSE_REQ_END_RESERVED + 17)   /* not served */
#define HSE_REQ_IS_CONNECTED (HSE_REQ_END_RESERVED + 18)       /* not served */

/* Flags of TerminateExtension. */
#define HSE_TERM_ADVISORY_UNLOAD 0x00000001 /* the server asks; the extension may refuse */
#define HSE_TERM_MUST_UNLOAD 0x00000002     /* the server unloads the module after the call */

/* Filled by the extension in GetExtensionVersion (the server neither presets nor reads it). */
typedef struct _HSE_VERSION_INFO {
    DWORD dwExtensionVersion;                        /* HSE_VERSION the extension was built for */
    CHAR lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN]; /* NUL-terminated description */
} HSE_VERSION_INFO, *LPHSE_VERSION_INFO;

/*
 * One request as the extension sees it. Valid only while HttpExtensionProc
 * runs. cbSize is sizeof(EXTENSION_CONTROL_BLOCK) on the platform: 144 with
 * 32-bit pointers, 192 with 64-bit ones (x86-64 Linux and Windows alike).
 */
typedef struct _EXTENSION_CONTROL_BLOCK {
    DWORD cbSize;           /* size of this structure */
    DWORD dwVersion;        /* HSE_VERSION of the server */
    HCONN ConnID;           /* the request; pass it to every callback */
    DWORD dwHttpStatusCode; /* 200 on entry; the status recorded for the request afterwards */
    CHAR lpszLogData[HSE_LOG_BUFFER_LEN]; /* empty on entry; not read by the server */
    LPSTR lpszMethod;         /* request method */
    LPSTR lpszQueryString;    /* query string, not decoded */
    LPSTR lpszPathInfo;       /* path after the extension's own URL segment */
    LPSTR lpszPathTranslated; /* physical path of lpszPathInfo, or empty */
    DWORD cbTotalBytes;       /* Content-Length of the body (0 for GET and HEAD) */
    DWORD cbAvailable;        /* body bytes already received, at lpbData */
    LPBYTE lpbData;           /* the first cbAvailable body bytes */
    LPSTR lpszContentType;    /* Content-Type request header, or empty */

    /* Copies a server variable into lpvBuffer; *lpdwSize: capacity in, value length + 1 out. */
    BOOL (WINAPI* GetServerVariable)(HCONN hConn, LPSTR lpszVariableName, LPVOID lpvBuffer, LPDWORD lpdwSize);
    /* Sends *lpdwBytes bytes to the client; *lpdwBytes: bytes sent. dwReserved is ignored (always synchronous). */
    BOOL (WINAPI* WriteClient)(HCONN ConnID, LPVOID Buffer, LPDWORD lpdwBytes, DWORD dwReserved);
    /* Reads body bytes that were not in lpbData, filling the buffer if it can; *lpdwSize: bytes read. */
    BOOL (WINAPI* ReadClient)(HCONN ConnID, LPVOID lpvBuffer, LPDWORD lpdwSize);
    /* Server services by request code (HSE_REQ_*); codes not served return FALSE. */
    BOOL (WINAPI* ServerSupportFunction)(HCONN hConn, DWORD dwHSERequest, LPVOID lpvBuffer, LPDWORD lpdwSize,
                                         LPDWORD lpdwDataType);
} EXTENSION_CONTROL_BLOCK, *LPEXTENSION_CONTROL_BLOCK;

/* Buffer of HSE_REQ_SEND_RESPONSE_HEADER_EX: status and header texts with their lengths. */
typedef struct _HSE_SEND_HEADER_EX_INFO {
    LPCSTR pszStatus; /* status text, e.g. "200 OK"; the first cchStatus bytes are sent */
    LPCSTR pszHeader; /* header lines and the closing blank line; the first cchHeader bytes are sent */
    DWORD cchStatus;  /* bytes of pszStatus */
    DWORD cchHeader;  /* bytes of pszHeader */
    BOOL fKeepConn;   /* ignored: every connection closes after one request */
} HSE_SEND_HEADER_EX_INFO, *LPHSE_SEND_HEADER_EX_INFO;

/* The entry points an extension exports. */
KORVANE_EXTENSION_ENTRY BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer);
KORVANE_EXTENSION_ENTRY DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB);
KORVANE_EXTENSION_ENTRY BOOL WINAPI TerminateExtension(DWORD dwFlags);

typedef BOOL (WINAPI* PFN_GETEXTENSIONVERSION)(HSE_VERSION_INFO* pVer);
typedef DWORD (WINAPI* PFN_HTTPEXTENSIONPROC)(EXTENSION_CONTROL_BLOCK* pECB);
typedef BOOL (WINAPI* PFN_TERMINATEEXTENSION)(DWORD dwFlags);

#ifndef _WIN32
/* Exported by the server executable: the calling thread's last-error code, as the callbacks set it.
 * (On Windows both are the system's own, declared by <windows.h>.) */
DWORD GetLastError(void);
/* Exported by the server executable: sets the calling thread's last-error code. */
void SetLastError(DWORD dwErrCode);
#endif

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_HTTPEXT_H */
