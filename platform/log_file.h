#pragma once
// Log files: what a request sent (and its user name) is kept in them, so a
// new one is readable by its owner and group only.
#include <cstdio>
#include <string>

namespace platform {

// Opens path for appending in binary mode, kept from the programs the
// server starts. A file that does not exist yet is created for its owner
// and group only (POSIX: mode 0640, less where the umask says so); an
// existing file keeps its permissions. Null on failure, with the last error
// set.
FILE* FileOpenAppend(const std::string& path);

}  // namespace platform
