/*
 * Converts text between UTF-8 and UTF-16 through one shared template, which ToWide and ToUtf8
 * supply with the system call and its flags. WideFromUtf8 and Utf8FromWide make malformed input
 * fail; WideTextOf and Utf8TextOf pass no flags, so bad sequences are replaced instead. After a
 * failure the output is empty and the last error says why.
 */
#include "platform/win32/wide_text.h"

#include <winsock2.h>
#include <windows.h>

#include <climits>

namespace platform {

namespace {

// Runs one of the system's conversions twice, for the size and for the
// text. They count in int: longer input is refused, not cut.
template <typename Output, typename Input, typename Convert>
bool Converted(Input input, Output& output, Convert convert) {
    output.clear();
    // The system calls reject a length of 0, so empty text succeeds here without them.
    if (input.empty()) return true;
    if (input.size() > static_cast<size_t>(INT_MAX)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const int length = static_cast<int>(input.size());
    // With an explicit length no terminator is counted: the two UTF-8 bytes of U+00E9 need 1 wide
    // character.
    const int needed = convert(input.data(), length, nullptr, 0);
    if (needed <= 0) return false;  // the call has set the error
    output.resize(static_cast<size_t>(needed));
    if (convert(input.data(), length, output.data(), needed) != needed) {
        const DWORD error = ::GetLastError();
        output.clear();
        ::SetLastError(error);
        return false;
    }
    return true;
}

bool ToWide(std::string_view text, DWORD flags, std::wstring& wide) {
    return Converted(text, wide, [flags](const char* in, int length, wchar_t* out, int size) {
        return ::MultiByteToWideChar(CP_UTF8, flags, in, length, out, size);
    });
}

bool ToUtf8(std::wstring_view wide, DWORD flags, std::string& text) {
    return Converted(wide, text, [flags](const wchar_t* in, int length, char* out, int size) {
        return ::WideCharToMultiByte(CP_UTF8, flags, in, length, out, size, nullptr, nullptr);
    });
}

}  // namespace

bool WideFromUtf8(std::string_view text, std::wstring& wide) { return ToWide(text, MB_ERR_INVALID_CHARS, wide); }

bool Utf8FromWide(std::wstring_view wide, std::string& text) { return ToUtf8(wide, WC_ERR_INVALID_CHARS, text); }

// The result of ToWide is dropped, so text longer than INT_MAX bytes comes back empty.
std::wstring WideTextOf(std::string_view text) {
    std::wstring wide;
    ToWide(text, 0, wide);
    return wide;
}

std::string Utf8TextOf(std::wstring_view wide) {
    std::string text;
    ToUtf8(wide, 0, text);
    return text;
}

}  // namespace platform
