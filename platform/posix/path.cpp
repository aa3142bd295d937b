/*
 * Splits POSIX paths purely as text, at the last '/'.
 */
#include "platform/path.h"

namespace platform {

char PathSeparator() { return '/'; }

size_t PathLastSeparator(const std::string& path) { return path.rfind('/'); }

std::string PathDirectory(const std::string& path) {
    const size_t separator = PathLastSeparator(path);
    if (separator == std::string::npos) return {};
    // For "/etc" the cut at 0 would leave nothing, so the root is kept.
    return separator == 0 ? std::string("/") : path.substr(0, separator);
}

}  // namespace platform
