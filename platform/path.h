#pragma once
// Physical paths as the system writes them: '/' between the components on
// POSIX, '\' on Windows (where '/' also separates, and a path may begin
// with a drive). URLs are not physical paths: they always use '/'.
#include <cstddef>
#include <string>

namespace platform {

// The separator the server puts between components.
char PathSeparator();
// The position of the last separator in path, or npos when it has none.
size_t PathLastSeparator(const std::string& path);
// directory, the separator and name, as they are: an empty directory gives
// a path below the root (of the current drive, on Windows).
std::string PathJoin(const std::string& directory, const std::string& name);
// The directory that holds path: everything before the last separator, or
// the root itself when that separator belongs to it ("/x" gives "/",
// "C:\x" gives "C:\"); empty when path has no separator.
std::string PathDirectory(const std::string& path);
// The last component of path: everything after its last separator.
std::string PathFileName(const std::string& path);

}  // namespace platform
