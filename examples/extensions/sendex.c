/* Sends response heads in each of the ways ServerSupportFunction offers.
 *
 * Query "null": HSE_REQ_SEND_RESPONSE_HEADER with a NULL status and a
 *   Content-Type header, then a body.
 * Query "nullheader": HSE_REQ_SEND_RESPONSE_HEADER with the status
 *   "202 Accepted" and no header text.
 * Query "ex": HSE_REQ_SEND_RESPONSE_HEADER_EX with "201 Created" and a
 *   header, then a body.
 * Query "ex0": HSE_REQ_SEND_RESPONSE_HEADER_EX with cchStatus 0.
 * Query "excut": HSE_REQ_SEND_RESPONSE_HEADER_EX whose lengths cut both
 *   texts short.
 * Query "other,N": request code N with a URL as buffer; reports the result
 *   and the last error (set to 4242 before the call) as the only bytes sent. */
#include "example_support.h"

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) { return FillVersion(pVer, "Head sending cases"); }

static BOOL SendHeadEx(EXTENSION_CONTROL_BLOCK* ecb, const char* status, DWORD cchStatus, const char* header,
                       DWORD cchHeader) {
    HSE_SEND_HEADER_EX_INFO info;
    info.pszStatus = status;
    info.pszHeader = header;
    info.cchStatus = cchStatus;
    info.cchHeader = cchHeader;
    info.fKeepConn = FALSE;
    return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, NULL, NULL);
}

static DWORD ReportOther(EXTENSION_CONTROL_BLOCK* ecb, DWORD request) {
    char url[] = "/elsewhere.html";
    DWORD size = sizeof url;
    DWORD dataType = 0;
    SetLastError(4242);
    BOOL result = ecb->ServerSupportFunction(ecb->ConnID, request, url, &size, &dataType);
    char report[96];
    snprintf(report, sizeof report, "result=%d lasterror=%u\n", result, (unsigned)GetLastError());
    SendText(ecb, report);
    return HSE_STATUS_SUCCESS;
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
    const char* mode = pECB->lpszQueryString;
    static const char kTextHeader[] = "Content-Type: text/plain\r\n\r\n";
    if (strcmp(mode, "null") == 0) {
        SendHead(pECB, NULL, "Content-Type: text/html\r\n\r\n");
        SendText(pECB, "<p>null status</p>");
    } else if (strcmp(mode, "nullheader") == 0) {
        SendHead(pECB, "202 Accepted", NULL);
    } else if (strcmp(mode, "ex") == 0) {
        SendHeadEx(pECB, "201 Created", 11, kTextHeader, (DWORD)strlen(kTextHeader));
        SendText(pECB, "created");
    } else if (strcmp(mode, "ex0") == 0) {
        SendHeadEx(pECB, "201 Created", 0, "X-Test: 1\r\n\r\n", 13);
    } else if (strcmp(mode, "excut") == 0) {
        SendHeadEx(pECB, "201 Created", 3, "X-Test: 1\r\n\r\nJUNK", 13);
    } else if (strncmp(mode, "other,", 6) == 0) {
        return ReportOther(pECB, (DWORD)strtoul(mode + 6, NULL, 10));
    }
    return HSE_STATUS_SUCCESS;
}

BOOL WINAPI TerminateExtension(DWORD dwFlags) {
    (void)dwFlags;
    return TRUE;
}
