/*
 * Joins and splits paths as plain strings; nothing is normalized or looked up on disk.
 */
#include "platform/path.h"

namespace platform {

std::string PathJoin(const std::string& directory, const std::string& name) {
    std::string path = directory;
    path += PathSeparator();
    path += name;
    return path;
}

std::string PathFileName(const std::string& path) {
    const size_t separator = PathLastSeparator(path);
    // A path that ends in a separator gives an empty name.
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace platform
