/* Faults on purpose, to show that the server survives it.
 *
 * Query "before": an invalid memory write before anything is sent.
 * Query "after": a head and part of a body, then the invalid write.
 * Query "trap": an illegal instruction before anything is sent.
 * Anything else: a short page.
 * With KORVANE_FAULT_IN_VERSION set, GetExtensionVersion faults; with
 * KORVANE_FAULT_IN_TERMINATE set, TerminateExtension faults (after tracing). */
#include <stdint.h>

#include "example_support.h"

/* Read through a volatile so the compiler cannot see the address. */
static volatile uintptr_t badAddress = 8;

static void Crash(void) { *(volatile int*)badAddress = 1; }

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) {
    if (getenv("KORVANE_FAULT_IN_VERSION") != NULL) Crash();
    return FillVersion(pVer, "Faults on request");
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
    const char* mode = pECB->lpszQueryString;
    if (strcmp(mode, "before") == 0) {
        Crash();
    } else if (strcmp(mode, "after") == 0) {
        SendHead(pECB, "200 OK", "Content-Type: text/plain\r\n\r\n");
        SendText(pECB, "partial response");
        Crash();
    } else if (strcmp(mode, "trap") == 0) {
        __builtin_trap();
    }
    SendPage(pECB, "text/plain", "no fault\n");
    return HSE_STATUS_SUCCESS;
}

BOOL WINAPI TerminateExtension(DWORD dwFlags) {
    char line[64];
    snprintf(line, sizeof line, "terminate fault.dll %u", (unsigned)dwFlags);
    TraceLine(line);
    if (getenv("KORVANE_FAULT_IN_TERMINATE") != NULL) Crash();
    return TRUE;
}
