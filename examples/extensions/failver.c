/* GetExtensionVersion refuses: the server must not use or terminate it. */
#include "example_support.h"

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) {
    (void)pVer;
    TraceLine("version failver.dll");
    return FALSE;
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
    TraceLine("request failver.dll");
    SendPage(pECB, "text/plain", "should never be served\n");
    return HSE_STATUS_SUCCESS;
}

BOOL WINAPI TerminateExtension(DWORD dwFlags) {
    (void)dwFlags;
    TraceLine("terminate failver.dll");
    return TRUE;
}
