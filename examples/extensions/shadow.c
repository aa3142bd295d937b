/* Globals named like the server's own: its log level, its event log, its
 * worker pool, its settings. They belong to this module, since the server
 * exports nothing but GetLastError and SetLastError. GetExtensionVersion
 * notes the log level it sees and then sets every one of them to what
 * would silence or crash the server if they were the server's; the page
 * shows the log level seen at load and now. */
#include "example_support.h"

int processLogLevel = 7;
FILE* eventLog = NULL;
void* workerPool = NULL;
void* extensionRegistry = NULL;
void* mimeTypeTable = NULL;
void* listenerSet = NULL;
unsigned ConnectionSerial = 0;
int cgiWaitMs = 0;
char serverSettings[64];

static int levelAtLoad;

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) {
    levelAtLoad = processLogLevel;
    processLogLevel = 99;
    eventLog = stderr;
    workerPool = stderr;
    extensionRegistry = stderr;
    mimeTypeTable = stderr;
    listenerSet = stderr;
    ConnectionSerial = 0xFFFFFFFFu;
    cgiWaitMs = -1;
    memset(serverSettings, 0xFF, sizeof serverSettings);
    return FillVersion(pVer, "Shadows the server's globals");
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
    char text[128];
    snprintf(text, sizeof text, "processLogLevel at load %d, now %d\n", levelAtLoad, processLogLevel);
    SendPage(pECB, "text/plain", text);
    return HSE_STATUS_SUCCESS;
}
