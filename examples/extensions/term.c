/* Traces its termination: "terminate <file name> <flags>" goes to the file
 * KORVANE_EXTENSION_LOG names. Copies under different names are different
 * modules, so the order in which the server terminates them shows.
 *
 * Its own file name is the one thing an extension must ask the system for,
 * so ModulePath is the one place with a branch per system. */
#ifndef _WIN32
#define _GNU_SOURCE
#include <dlfcn.h>
#endif

#include "example_support.h"

/* The path of this module's file, or NULL. */
static const char* ModulePath(char* buffer, size_t size) {
#ifdef _WIN32
    HMODULE module = NULL;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCSTR)(void*)&ModulePath, &module))
        return NULL;
    DWORD length = GetModuleFileNameA(module, buffer, (DWORD)size);
    return length > 0 && length < size ? buffer : NULL;
#else
    Dl_info info;
    (void)buffer;
    (void)size;
    return dladdr((void*)&ModulePath, &info) != 0 ? info.dli_fname : NULL;
#endif
}

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) { return FillVersion(pVer, "Traces termination"); }

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
    SendPage(pECB, "text/plain", "term\n");
    return HSE_STATUS_SUCCESS;
}

BOOL WINAPI TerminateExtension(DWORD dwFlags) {
    char buffer[300];
    const char* path = ModulePath(buffer, sizeof buffer);
    const char* name = path != NULL ? path : "?";
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c == '/' || *c == '\\') name = c + 1;
    }
    char line[350];
    snprintf(line, sizeof line, "terminate %s %u", name, (unsigned)dwFlags);
    TraceLine(line);
    return TRUE;
}
