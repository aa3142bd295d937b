/* Shows how the status an extension leaves is recorded.
 *
 * Query "code=N": sets dwHttpStatusCode to N and sends a page.
 * Query "head404": sends a head whose status line says 404 and leaves
 *   dwHttpStatusCode at 200.
 * Query "none": sends nothing at all.
 * Query "error": sets 503, sends a page, returns HSE_STATUS_ERROR.
 * Query "pending": sends a page and returns HSE_STATUS_PENDING.
 * Anything else: a page with status 200. */
#include "example_support.h"

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) { return FillVersion(pVer, "Status cases"); }

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
    const char* mode = pECB->lpszQueryString;
    if (strncmp(mode, "code=", 5) == 0) {
        pECB->dwHttpStatusCode = (DWORD)strtoul(mode + 5, NULL, 10);
        SendPage(pECB, "text/plain", "status set\n");
        return HSE_STATUS_SUCCESS;
    }
    if (strcmp(mode, "head404") == 0) {
        SendHead(pECB, "404 Not Found", "Content-Type: text/plain\r\n\r\n");
        SendText(pECB, "not here\n");
        return HSE_STATUS_SUCCESS;
    }
    if (strcmp(mode, "none") == 0) return HSE_STATUS_SUCCESS;
    if (strcmp(mode, "error") == 0) {
        pECB->dwHttpStatusCode = 503;
        SendHead(pECB, "503 Service Unavailable", "Content-Type: text/plain\r\n\r\n");
        SendText(pECB, "busy\n");
        return HSE_STATUS_ERROR;
    }
    SendPage(pECB, "text/plain", "fine\n");
    return strcmp(mode, "pending") == 0 ? HSE_STATUS_PENDING : HSE_STATUS_SUCCESS;
}

BOOL WINAPI TerminateExtension(DWORD dwFlags) {
    (void)dwFlags;
    return TRUE;
}
