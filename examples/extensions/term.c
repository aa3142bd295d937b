/* Traces its termination: "terminate <file name> <flags>" goes to the file
 * KORVANE_EXTENSION_LOG names. Copies under different names are different
 * modules, so the order in which the server terminates them shows. */
#define _GNU_SOURCE
#include <dlfcn.h>

#include "example_support.h"

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) { return FillVersion(pVer, "Traces termination"); }

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
    SendPage(pECB, "text/plain", "term\n");
    return HSE_STATUS_SUCCESS;
}

BOOL WINAPI TerminateExtension(DWORD dwFlags) {
    Dl_info info;
    const char* name = "?";
    if (dladdr((void*)&TerminateExtension, &info) != 0 && info.dli_fname != NULL) {
        const char* slash = strrchr(info.dli_fname, '/');
        name = slash != NULL ? slash + 1 : info.dli_fname;
    }
    char line[300];
    snprintf(line, sizeof line, "terminate %s %u", name, (unsigned)dwFlags);
    TraceLine(line);
    return TRUE;
}
