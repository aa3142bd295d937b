/* A page from an extension: the head through ServerSupportFunction, the
 * body through WriteClient. */
#include "example_support.h"

static const char kPage[] =
    "<html><head><title>Hello</title></head>\n"
    "<body><h1>Hello from an extension</h1></body></html>\n";

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) { return FillVersion(pVer, "Hello page"); }

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
    SendPage(pECB, "text/html", kPage);
    return HSE_STATUS_SUCCESS;
}

BOOL WINAPI TerminateExtension(DWORD dwFlags) {
    (void)dwFlags;
    return TRUE;
}
