// Windows reads a file name loosely: without regard to case, through a
// short alias, with trailing dots and blanks dropped, "name:stream" as a
// stream of name, and CON, NUL, COM1 and their kin (with any extension) as
// devices in every directory. The URL's segment is checked before anything
// looks at it, and mapped to the entry's stored name, so that the name the
// server decides by (a program's extension above all) is the file's own.
#include "platform/file_name.h"

#include <winsock2.h>
#include <windows.h>

#include <array>
#include <string_view>

#include "platform/error_codes.h"
#include "platform/path.h"
#include "platform/win32/system_path.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

// What a file's name never holds: the separators and the stream mark, the
// wildcards (FindFirstFileW reads "<", ">" and "\"" as wildcards too), and
// control characters.
bool ForbiddenCharacter(wchar_t c) {
    return c < 0x20 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'/' || c == L'\\' ||
           c == L'|' || c == L'?' || c == L'*';
}

bool AsciiEqualIgnoringCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i] >= L'a' && a[i] <= L'z' ? a[i] - (L'a' - L'A') : a[i];
        wchar_t y = b[i] >= L'a' && b[i] <= L'z' ? b[i] - (L'a' - L'A') : b[i];
        if (x != y) return false;
    }
    return true;
}

// A device name, whatever follows its first dot, and with blanks before
// that dot ("con .txt" is the console). COM and LPT take a digit, or the
// superscript one, two or three, which the system counts as digits there.
bool NamesADevice(std::wstring_view name) {
    std::wstring_view base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    static constexpr std::array<std::wstring_view, 6> kPlain = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$",
                                                                 L"CONOUT$"};
    for (std::wstring_view device : kPlain) {
        if (AsciiEqualIgnoringCase(base, device)) return true;
    }
    if (base.size() != 4) return false;
    const std::wstring_view family = base.substr(0, 3);
    if (!AsciiEqualIgnoringCase(family, L"COM") && !AsciiEqualIgnoringCase(family, L"LPT")) return false;
    const wchar_t number = base[3];
    return (number >= L'0' && number <= L'9') || number == L'\u00B9' || number == L'\u00B2' || number == L'\u00B3';
}

bool Refuse() {
    ::SetLastError(kErrorInvalidName);
    return false;
}

}  // namespace

bool FileNameAsStored(const std::string& directory, std::string& name) {
    if (name.empty()) return true;
    std::wstring wide;
    if (!WideFromUtf8(name, wide)) return Refuse();
    for (wchar_t c : wide) {
        if (ForbiddenCharacter(c)) return Refuse();
    }
    if (wide.back() == L'.' || wide.back() == L' ' || NamesADevice(wide)) return Refuse();

    std::wstring path;
    if (!SystemPath(PathJoin(directory, name), path)) return Refuse();
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    // Nothing of that name: the look that follows finds nothing either.
    if (search == INVALID_HANDLE_VALUE) return true;
    ::FindClose(search);
    std::string stored;
    if (!Utf8FromWide(found.cFileName, stored)) return Refuse();
    name = stored;
    return true;
}

}  // namespace platform
