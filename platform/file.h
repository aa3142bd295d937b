#pragma once
// Files for the responders: attributes of a path, and an open file read in
// pieces. Every failure returns kInvalidFile, -1, false or
// kFileAttributesInvalid and stores the system's code in the thread's last
// error.
#include <cstdint>
#include <string>

#include "platform/handles.h"

namespace platform {

constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeNormal = 0x80;
constexpr uint32_t kFileAttributesInvalid = 0xFFFFFFFF;

// kFileAttributeDirectory for a directory, kFileAttributeNormal for
// anything else that exists (links followed); kFileAttributesInvalid when
// the path cannot be examined. A path holding a NUL byte never exists.
uint32_t FileAttributes(const std::string& path);

struct FileInfo {
    bool diskFile = false;   // a regular file, not a device, pipe or socket
    uint64_t size = 0;
    uint64_t lastWriteTime = 0;  // 100 ns units since 1601-01-01 UTC
};

// Opens an existing file for reading, kept from the programs the server
// starts, with the sequential read-ahead hint where the file is larger than
// the system reads ahead anyway. Never blocks on a FIFO or device (POSIX: the
// descriptor is non-blocking, which changes nothing for the reads of a
// regular file). kInvalidFile on failure.
FileHandle FileOpenRead(const std::string& path);
// The same, and info describes the opened file (from the one look that the
// opening takes anyway). kInvalidFile on failure; info is then unchanged.
// A failure for want of descriptors or memory keeps a code for which
// IsResourceShortage (error_codes.h) holds.
FileHandle FileOpenRead(const std::string& path, FileInfo& info);
// Bytes read (0 at the end of the file), or -1.
long FileRead(FileHandle file, void* data, long size);
// Closes a file or pipe end; kInvalidFile is left alone.
void FileClose(FileHandle file);

}  // namespace platform
