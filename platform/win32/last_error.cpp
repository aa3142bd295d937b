// The thread's Win32 last error itself, not a copy of our own: the
// extension callbacks set codes there that the extension reads with
// KERNEL32's GetLastError on the same thread, and Winsock keeps its codes
// in the same place (WSAGetLastError reads it too).
#include "platform/last_error.h"

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "platform/win32/wide_text.h"

namespace platform {

int LastError() { return static_cast<int>(::GetLastError()); }

void LastErrorSet(int code) { ::SetLastError(static_cast<DWORD>(code)); }

std::string ErrorText(int code) {
    // Asking for the text must not change the code a caller reads next.
    const DWORD saved = ::GetLastError();
    wchar_t* buffer = nullptr;
    // Language 0: the thread's, then the user's, then the system's language.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        std::wstring_view wide(buffer, length);
        // The system ends its texts with a line break; blanks and dots stay.
        while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n')) wide.remove_suffix(1);
        text = Utf8TextOf(wide);
    }
    if (buffer != nullptr) ::LocalFree(buffer);
    if (text.empty()) text = "error " + std::to_string(code);
    ::SetLastError(saved);
    return text;
}

}  // namespace platform
