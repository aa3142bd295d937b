#pragma once
// A path of the layer (UTF-8) as the ...W calls take it, for the Win32
// twin's own use.
#include <string>

namespace platform {

// False with the last error set when path holds a NUL, which would end the
// name the system sees early ("a.html\0.exe" must not stand for "a.html"),
// ERROR_INVALID_NAME (123), or is no UTF-8 (1113).
bool SystemPath(const std::string& path, std::wstring& wide);

}  // namespace platform
