/* Reports server variables.
 *
 * Without a query: a text page with one line per well-known variable,
 * "NAME=value", or "NAME! error N" when the server has none.
 *
 * With the query "NAME" or "NAME,SIZE": one GetServerVariable call for NAME
 * with a buffer of SIZE bytes (default 4096), reported as the first line
 * "ok=R error=E size=S touched=T overrun=O" (E: the last error after the
 * call, which starts out as 0; S: the size the server left; T: 1 when the
 * buffer was written; O: 1 when bytes past SIZE were written), followed on
 * success by the value's bytes.
 *
 * With the query "block": the fields of the control block itself, one
 * "name=value" line each. */
#include "example_support.h"

static const char* const kNames[] = {
    "ALL_HTTP",       "ALL_RAW",         "AUTH_TYPE",   "AUTH_USER",          "CONTENT_LENGTH",
    "CONTENT_TYPE",   "HTTPS",           "PATH_INFO",   "PATH_TRANSLATED",    "QUERY_STRING",
    "REMOTE_ADDR",    "REMOTE_HOST",     "REMOTE_USER", "REQUEST_METHOD",     "SCRIPT_NAME",
    "SERVER_NAME",    "SERVER_ADDR",     "SERVER_PORT", "SERVER_PORT_SECURE", "SERVER_PROTOCOL",
    "SERVER_SOFTWARE", "URL",            "HTTP_USER_AGENT",
};

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) { return FillVersion(pVer, "Server variables"); }

static DWORD ReportAll(EXTENSION_CONTROL_BLOCK* ecb) {
    SendHead(ecb, "200 OK", "Content-Type: text/plain\r\n\r\n");
    char value[8192];
    char line[8300];
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        DWORD size = sizeof value;
        if (ecb->GetServerVariable(ecb->ConnID, (LPSTR)kNames[i], value, &size)) {
            snprintf(line, sizeof line, "%s=%s\n", kNames[i], value);
        } else {
            snprintf(line, sizeof line, "%s! error %u\n", kNames[i], (unsigned)GetLastError());
        }
        SendText(ecb, line);
    }
    return HSE_STATUS_SUCCESS;
}

static DWORD ReportOne(EXTENSION_CONTROL_BLOCK* ecb, const char* query) {
    char name[256];
    size_t length = strcspn(query, ",");
    if (length >= sizeof name) length = sizeof name - 1;
    memcpy(name, query, length);
    name[length] = '\0';
    unsigned long capacity = query[length] == ',' ? strtoul(query + length + 1, NULL, 10) : 4096;
    if (capacity > (1u << 20)) capacity = 1u << 20;

    /* A marker after the capacity shows whether the server wrote too far. */
    size_t allocated = capacity + 16;
    char* buffer = malloc(allocated);
    if (buffer == NULL) return HSE_STATUS_ERROR;
    memset(buffer, '#', allocated);
    DWORD size = (DWORD)capacity;
    SetLastError(0);
    BOOL ok = ecb->GetServerVariable(ecb->ConnID, name, buffer, &size);
    DWORD error = GetLastError();
    int touched = 0;
    int overrun = 0;
    for (size_t i = 0; i < allocated; ++i) {
        if (buffer[i] != '#') {
            touched = 1;
            if (i >= capacity) overrun = 1;
        }
    }

    char report[128];
    snprintf(report, sizeof report, "ok=%d error=%u size=%u touched=%d overrun=%d\n", ok, (unsigned)error,
             (unsigned)size, touched, overrun);
    SendHead(ecb, "200 OK", "Content-Type: text/plain\r\n\r\n");
    SendText(ecb, report);
    if (ok) {
        DWORD bytes = (DWORD)strlen(buffer);
        ecb->WriteClient(ecb->ConnID, buffer, &bytes, 0);
    }
    free(buffer);
    return HSE_STATUS_SUCCESS;
}

static DWORD ReportBlock(EXTENSION_CONTROL_BLOCK* ecb) {
    char report[2048];
    snprintf(report, sizeof report,
             "cbSize=%u\ndwVersion=0x%x\ndwHttpStatusCode=%u\nlpszLogData=%s\nlpszMethod=%s\n"
             "lpszQueryString=%s\nlpszPathInfo=%s\nlpszPathTranslated=%s\ncbTotalBytes=%u\n"
             "cbAvailable=%u\nlpbData=%.*s\nlpszContentType=%s\n",
             (unsigned)ecb->cbSize, (unsigned)ecb->dwVersion, (unsigned)ecb->dwHttpStatusCode, ecb->lpszLogData,
             ecb->lpszMethod, ecb->lpszQueryString, ecb->lpszPathInfo, ecb->lpszPathTranslated,
             (unsigned)ecb->cbTotalBytes, (unsigned)ecb->cbAvailable, (int)ecb->cbAvailable,
             (const char*)ecb->lpbData, ecb->lpszContentType);
    SendPage(ecb, "text/plain", report);
    return HSE_STATUS_SUCCESS;
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
    if (pECB->lpszQueryString[0] == '\0') return ReportAll(pECB);
    if (strcmp(pECB->lpszQueryString, "block") == 0) return ReportBlock(pECB);
    return ReportOne(pECB, pECB->lpszQueryString);
}

BOOL WINAPI TerminateExtension(DWORD dwFlags) {
    (void)dwFlags;
    return TRUE;
}
