#include "platform/process_info.h"

#include <winsock2.h>
#include <windows.h>

#include "platform/win32/wide_text.h"

namespace platform {

std::string ExecutablePath() {
    // MAX_PATH is where the buffer starts, not a limit: a long-path system
    // may run the server from deeper than that.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        if (buffer.size() >= 32768) {  // the longest path the system has
            ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string path;
    Utf8FromWide(buffer, path);
    return path;
}

// A Windows exit code holds the whole code (1063 and 5 reach the caller as
// themselves); only 0 would read as success.
int ExitCodeOfError(int code) { return code != 0 ? code : 1; }

bool CurrentDirectorySet(const std::string& directory) {
    std::wstring wide;
    if (directory.find('\0') != std::string::npos) {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (!WideFromUtf8(directory, wide)) return false;
    return ::SetCurrentDirectoryW(wide.c_str()) != FALSE;
}

void StopRequestsHold() {
    // A console event cannot be held for later: Ctrl+C is ignored until the
    // message queue installs its handler, which is as near to "held" as the
    // system allows (the server is still starting until then).
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    // A missing drive or a module's missing dependency is an error code of
    // the call, never a box that waits for a click.
    const UINT previous = ::SetErrorMode(0);
    ::SetErrorMode(previous | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace platform
