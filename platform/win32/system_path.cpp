/*
 * Looks for an embedded NUL before converting, then leaves the rest to WideFromUtf8; wide is empty
 * after either failure.
 */
#include "platform/win32/system_path.h"

#include <winsock2.h>
#include <windows.h>

#include "platform/win32/wide_text.h"

namespace platform {

bool SystemPath(const std::string& path, std::wstring& wide) {
    if (path.find('\0') != std::string::npos) {
        wide.clear();
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return WideFromUtf8(path, wide);
}

}  // namespace platform
