/* Lacks HttpExtensionProc: the server must refuse to use it. Its
 * GetExtensionVersion traces a line, so a test can see it is never called. */
#include "example_support.h"

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) {
    TraceLine("version noproc.dll");
    return FillVersion(pVer, "No request entry point");
}
