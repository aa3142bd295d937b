/* Has no TerminateExtension, which is optional: it serves a page and is
 * unloaded at shutdown without a call. */
#include "example_support.h"

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) { return FillVersion(pVer, "No termination"); }

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
    SendPage(pECB, "text/plain", "noterm\n");
    return HSE_STATUS_SUCCESS;
}
