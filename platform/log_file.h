#pragma once
// Log files: what a request sent (and its user name) is kept in them, so a
// new one is readable by its owner and group only.
#include <cstdio>
#include <string>

namespace platform {

// Opens path for appending in binary mode, close-on-exec. A file that does
// not exist yet is created with mode 0640 (less where the umask says so);
// an existing file keeps its mode. Null on failure, with the errno value
// in the last error.
FILE* FileOpenAppend(const std::string& path);

}  // namespace platform
