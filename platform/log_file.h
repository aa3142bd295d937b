#pragma once
// Log files: what a request sent (and its user name) is kept in them, so a
// new one is readable by its owner and group only.
#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

// Opens path for appending in binary mode, kept from the programs the
// server starts. A file that does not exist yet is created for its owner
// and group only (POSIX: mode 0640, less where the umask says so); an
// existing file keeps its permissions. Null on failure, with the last error
// set.
FILE* FileOpenAppend(const std::string& path);
// Appends size bytes of data to file, opened by FileOpenAppend and never
// written through its buffer, with one system write at the end of the
// file: what several threads append at once never interleaves, and each
// block is in the file when the call returns. False on failure, with the
// last error set.
bool FileAppendBlock(FILE* file, const char* data, size_t size);

}  // namespace platform
