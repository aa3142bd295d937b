// Windows reads a file name loosely: without regard to case, through a
// short alias, with trailing dots and blanks dropped, "name:stream" as a
// stream of name, and CON, NUL, COM1 and their kin (with any extension) as
// devices in every directory. The URL's segment is checked before anything
// looks at it, and mapped to the entry's stored name, so that the name the
// server decides by (a program's extension above all) is the file's own.
#include "platform/file_name.h"

#include <winsock2.h>
#include <windows.h>

#include <string_view>

#include "base/ascii.h"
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

// A device name, whatever follows its first dot, and with blanks before
// that dot ("con .txt" is the console). COM and LPT take a digit, or the
// superscript one, two or three, which the system counts as digits there.
bool NamesADevice(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (EqualsIgnoringCase(base, device)) return true;
    }
    if (!StartsWithIgnoringCase(base, "COM") && !StartsWithIgnoringCase(base, "LPT")) return false;
    const std::string_view number = base.substr(3);
    return (number.size() == 1 && IsAsciiDigit(number[0])) || number == "\u00B9" || number == "\u00B2" ||
           number == "\u00B3";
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
    if (wide.back() == L'.' || wide.back() == L' ' || NamesADevice(name)) return Refuse();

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
