/* A page from an extension: the head through ServerSupportFunction, the
 * body through WriteClient. */
#include "example_support.h"

/* Serves one constant page: HttpExtensionProc hands it to SendPage, which measures it with strlen
   for Content-Length and leaves out the body when the method is HEAD. */
static const char kPage[] =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Hello</title>\n"
    "<link rel=\"stylesheet\" href=\"/styles/site.css\"></head>\n"
    "<body><header><img src=\"/images/logo.svg\" alt=\"Korvane logo\" width=\"64\" height=\"64\">\n"
    "<h1>Hello from an extension</h1></header>\n"
    "<main><p>This page was written by hello.dll through WriteClient, inside the server's process.</p>\n"
    "<p><a href=\"/\">Back to the home page</a></p></main></body></html>\n";

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) { return FillVersion(pVer, "Hello page"); }

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
    SendPage(pECB, "text/html", kPage);
    return HSE_STATUS_SUCCESS;
}

/* No request leaves anything allocated or stored here, so there is nothing to release, whatever
   the flags. */
BOOL WINAPI TerminateExtension(DWORD dwFlags) {
    (void)dwFlags;
    return TRUE;
}
