#pragma once
// Directories handled through open handles, so a walk below a directory
// never leaves it: entries are opened and removed relative to their parent,
// and a symbolic link (on Windows any reparse point) is never entered.
// Failures return kInvalidDirectory or false and keep the system's error
// code in the thread's last error.
#include <string>
#include <vector>

#include "platform/handles.h"

namespace platform {

struct DirectoryEntry {
    std::string name;
    bool isDirectory = false;  // a real directory; a symbolic link never is one
    bool isReadOnly = false;   // a file nobody may write (no write bit), the read-only attribute
};

// Opens a directory by path (links in the path itself are followed).
DirectoryHandle DirectoryOpen(const std::string& path);
// Opens the entry name of the directory parent; fails on a symbolic link.
DirectoryHandle DirectoryOpenAt(DirectoryHandle parent, const std::string& name);
void DirectoryClose(DirectoryHandle directory);
// Every entry of the directory, "." and ".." included, in the system's order.
bool DirectoryList(DirectoryHandle directory, std::vector<DirectoryEntry>& entries);
// Removes the entry: a directory (which must be empty) or anything else, a
// symbolic link itself rather than its target.
bool DirectoryRemove(DirectoryHandle parent, const std::string& name, bool isDirectory);
// True when the directory is the file-system root of this process (on
// Windows the root of a volume), and when that cannot be checked, so a
// caller about to empty it holds back.
bool DirectoryIsRoot(DirectoryHandle directory);

}  // namespace platform
