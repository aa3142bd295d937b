#include "platform/environment.h"

#include <stdlib.h>
#include <winsock2.h>
#include <windows.h>

#include "platform/win32/wide_text.h"

namespace platform {

std::string EnvironmentBlock() {
    std::string block;
    wchar_t* strings = ::GetEnvironmentStringsW();
    if (strings == nullptr) return block;
    // Every string as the system keeps it, the hidden "=C:=C:\..." ones
    // included: the block the server passes on is all a program gets, and
    // the command interpreter finds each drive's current directory there.
    for (const wchar_t* entry = strings; *entry != L'\0';) {
        const std::wstring_view text(entry);
        block += Utf8TextOf(text);
        block.push_back('\0');
        entry += text.size() + 1;
    }
    ::FreeEnvironmentStringsW(strings);
    return block;
}

bool EnvironmentSet(const std::string& name, const std::string& value) {
    std::wstring wideName, wideValue;
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!WideFromUtf8(name, wideName) || !WideFromUtf8(value, wideValue)) return false;
    // The C runtime keeps a copy of its own for getenv; its update also
    // removes a variable set to nothing, so the system's own call comes
    // last and settles the value (an empty one stays, as on POSIX).
    const std::wstring assignment = wideName + L"=" + wideValue;
    _wputenv(assignment.c_str());
    return ::SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str()) != FALSE;
}

}  // namespace platform
