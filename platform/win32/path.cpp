// Paths as Windows writes them: '\' between components, '/' read as one too,
// and a root that may be a drive ("C:\", or "C:" relative to that drive's
// current directory), the current drive's root ("\") or a share
// ("\\server\share\"), each also behind the "\\?\" or "\\.\" prefix.
#include "platform/path.h"

namespace platform {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The end of the component that begins at from: its separator or the end.
size_t ComponentEnd(const std::string& path, size_t from) {
    while (from < path.size() && !IsSeparator(path[from])) ++from;
    return from;
}

// The length of the root at the start of path, its separator included
// where it has one: 0 for a relative path.
size_t RootLength(const std::string& path) {
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
        return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
    }
    if (path.empty() || !IsSeparator(path[0])) return 0;
    if (path.size() < 2 || !IsSeparator(path[1])) return 1;
    // "\\?\" and "\\.\" name the rest without Win32 path rules: a drive
    // ("\\?\C:\"), a share ("\\?\UNC\server\share\") or a device.
    size_t at = 2;
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && IsSeparator(path[3])) {
        at = 4;
        if (path.size() >= at + 2 && IsDriveLetter(path[at]) && path[at + 1] == ':') {
            return path.size() >= at + 3 && IsSeparator(path[at + 2]) ? at + 3 : at + 2;
        }
        const size_t name = ComponentEnd(path, at);
        const bool unc = name - at == 3 && (path.compare(at, 3, "UNC") == 0 || path.compare(at, 3, "unc") == 0);
        if (!unc) return name < path.size() ? name + 1 : name;  // a device
        at = name + 1;
    }
    // A share: the server and the share name.
    size_t end = ComponentEnd(path, at);
    if (end < path.size()) end = ComponentEnd(path, end + 1);
    return end < path.size() ? end + 1 : end;
}

}  // namespace

char PathSeparator() { return '\\'; }

size_t PathLastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

std::string PathDirectory(const std::string& path) {
    const size_t separator = PathLastSeparator(path);
    const size_t root = RootLength(path);
    if (separator == std::string::npos) {
        // "C:x" lies in the current directory of drive C:.
        return root == 2 ? path.substr(0, 2) : std::string();
    }
    // A separator of the root stays with it: "C:\x" lies in "C:\".
    return separator < root ? path.substr(0, root) : path.substr(0, separator);
}

}  // namespace platform
