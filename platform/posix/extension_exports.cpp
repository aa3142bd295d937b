// The last-error calls the executable offers to extensions, as KERNEL32
// offers them on Windows; they see the same thread-local code the server's
// callbacks set. Linked into the executable itself, not the library.
#include "platform/last_error.h"
#include "sdk/httpext.h"

extern "C" DWORD GetLastError(void) { return static_cast<DWORD>(platform::LastError()); }

extern "C" void SetLastError(DWORD dwErrCode) { platform::LastErrorSet(static_cast<int>(dwErrCode)); }
