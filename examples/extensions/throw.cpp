// Throws C++ exceptions out of its entry points, to show that the server
// catches them.
//
// Query "before": throws before anything is sent; "after": after a head and
// part of a body; "int": throws the int 404 before anything is sent.
// Anything else: a short page. With KORVANE_THROW_IN_VERSION set,
// GetExtensionVersion throws; with KORVANE_THROW_IN_TERMINATE set,
// TerminateExtension throws (after tracing).
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "example_support.h"

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) {
    if (std::getenv("KORVANE_THROW_IN_VERSION") != nullptr) throw std::runtime_error("no version today");
    return FillVersion(pVer, "Throws on request");
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
    const char* mode = pECB->lpszQueryString;
    if (std::strcmp(mode, "before") == 0) throw std::runtime_error("before writing");
    if (std::strcmp(mode, "int") == 0) throw 404;
    if (std::strcmp(mode, "after") == 0) {
        SendHead(pECB, "200 OK", "Content-Type: text/plain\r\n\r\n");
        SendText(pECB, "partial response");
        throw std::logic_error("after writing");
    }
    SendPage(pECB, "text/plain", "no exception\n");
    return HSE_STATUS_SUCCESS;
}

BOOL WINAPI TerminateExtension(DWORD dwFlags) {
    (void)dwFlags;
    TraceLine("terminate throw.dll");
    if (std::getenv("KORVANE_THROW_IN_TERMINATE") != nullptr) throw std::runtime_error("no unloading today");
    return TRUE;
}
