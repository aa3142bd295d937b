/* Small helpers the example extensions share: sending a head and text, and
 * the optional trace file the tests read. */
#ifndef KORVANE_EXAMPLE_SUPPORT_H
#define KORVANE_EXAMPLE_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "httpext.h"

/* Sends "HTTP/1.0 <status>" and the header text through the server. */
static inline BOOL SendHead(EXTENSION_CONTROL_BLOCK* ecb, const char* status, const char* header) {
    return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, (LPVOID)status, NULL,
                                      (LPDWORD)header);
}

/* Writes a NUL-terminated text to the client. */
static inline BOOL SendText(EXTENSION_CONTROL_BLOCK* ecb, const char* text) {
    DWORD bytes = (DWORD)strlen(text);
    return ecb->WriteClient(ecb->ConnID, (LPVOID)text, &bytes, 0);
}

/* A 200 head with the content type, then the text as the body. */
static inline void SendPage(EXTENSION_CONTROL_BLOCK* ecb, const char* type, const char* text) {
    char header[256];
    snprintf(header, sizeof header, "Content-Type: %s\r\nContent-Length: %u\r\n\r\n", type,
             (unsigned)strlen(text));
    SendHead(ecb, "200 OK", header);
    if (strcmp(ecb->lpszMethod, "HEAD") != 0) SendText(ecb, text);
}

/* Appends one line to the file KORVANE_EXTENSION_LOG names, if it is set. */
static inline void TraceLine(const char* line) {
    const char* path = getenv("KORVANE_EXTENSION_LOG");
    if (path == NULL || path[0] == '\0') return;
    FILE* file = fopen(path, "a");
    if (file == NULL) return;
    fprintf(file, "%s\n", line);
    fclose(file);
}

/* The version every example reports. */
static inline BOOL FillVersion(HSE_VERSION_INFO* version, const char* description) {
    version->dwExtensionVersion = HSE_VERSION;
    snprintf(version->lpszExtensionDesc, HSE_MAX_EXT_DLL_NAME_LEN, "%s", description);
    return TRUE;
}

#endif
