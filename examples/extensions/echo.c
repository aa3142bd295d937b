/* Sends the request body back: the bytes that came with the head (lpbData,
 * cbAvailable) and the rest read with ReadClient. The counts go in headers.
 *
 * With the query "once,N" it instead makes one ReadClient call for N bytes
 * and reports what that call returned. */
#include "example_support.h"

/* The largest body it holds in memory. */
static const DWORD kMaxBody = 16u << 20;

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) { return FillVersion(pVer, "Body echo"); }

static DWORD ReadOnce(EXTENSION_CONTROL_BLOCK* ecb, unsigned long wanted) {
    char* buffer = malloc(wanted + 1);
    if (buffer == NULL) return HSE_STATUS_ERROR;
    DWORD size = (DWORD)wanted;
    BOOL ok = ecb->ReadClient(ecb->ConnID, buffer, &size);
    char report[128];
    snprintf(report, sizeof report, "readclient ok=%d size=%u available=%u total=%u\n", ok, (unsigned)size,
             (unsigned)ecb->cbAvailable, (unsigned)ecb->cbTotalBytes);
    SendPage(ecb, "text/plain", report);
    free(buffer);
    return HSE_STATUS_SUCCESS;
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
    if (strncmp(pECB->lpszQueryString, "once,", 5) == 0) {
        return ReadOnce(pECB, strtoul(pECB->lpszQueryString + 5, NULL, 10));
    }
    DWORD total = pECB->cbTotalBytes;
    if (total > kMaxBody) {
        pECB->dwHttpStatusCode = 413;
        SendHead(pECB, "413 Request Entity Too Large", "Content-Type: text/plain\r\n\r\n");
        SendText(pECB, "The body is too large to echo.\n");
        return HSE_STATUS_ERROR;
    }
    char* body = malloc((size_t)total + 1);
    if (body == NULL) return HSE_STATUS_ERROR;
    DWORD have = pECB->cbAvailable;
    memcpy(body, pECB->lpbData, have);
    while (have < total) {
        DWORD size = total - have;
        if (!pECB->ReadClient(pECB->ConnID, body + have, &size)) break;
        have += size;
    }
    char header[256];
    snprintf(header, sizeof header,
             "Content-Type: application/octet-stream\r\nContent-Length: %u\r\n"
             "X-Total-Bytes: %u\r\nX-Available: %u\r\n\r\n",
             (unsigned)have, (unsigned)total, (unsigned)pECB->cbAvailable);
    SendHead(pECB, "200 OK", header);
    DWORD bytes = have;
    pECB->WriteClient(pECB->ConnID, body, &bytes, 0);
    free(body);
    return HSE_STATUS_SUCCESS;
}

BOOL WINAPI TerminateExtension(DWORD dwFlags) {
    (void)dwFlags;
    return TRUE;
}
