#include "host/temp_cleanup.h"

#include <vector>

#include "config/registry_store.h"
#include "platform/directory.h"

namespace {

// Removes every entry below the open directory. Each failure is ignored: an
// entry that cannot be removed stays, and so do the directories holding it.
// A read-only file (no write bit) stays too: POSIX lets the owner of its
// directory delete it, but the mark says it is to be kept, as deleting a
// read-only file fails on Windows.
void CleanBelow(platform::DirectoryHandle directory) {
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::DirectoryList(directory, entries)) return;
    for (const platform::DirectoryEntry& entry : entries) {
        if (entry.name == "." || entry.name == "..") continue;
        if (entry.isDirectory) {
            // Opened without following links: a directory swapped for a link
            // after the listing is not entered.
            platform::DirectoryHandle child = platform::DirectoryOpenAt(directory, entry.name);
            if (child != platform::kInvalidDirectory) {
                CleanBelow(child);
                platform::DirectoryClose(child);
            }
            platform::DirectoryRemove(directory, entry.name, true);
        } else if (!entry.isReadOnly) {
            // A symbolic link is removed itself; its target is never touched.
            platform::DirectoryRemove(directory, entry.name, false);
        }
    }
}

}  // namespace

void CleanTempDirectory(const std::string& path) {
    const std::string directoryPath = TrimBlanks(path);
    // An empty value must not turn into a walk of the root or of the
    // current directory.
    if (directoryPath.empty()) return;
    platform::DirectoryHandle directory = platform::DirectoryOpen(directoryPath);
    if (directory == platform::kInvalidDirectory) return;
    if (!platform::DirectoryIsRoot(directory)) CleanBelow(directory);
    platform::DirectoryClose(directory);
}
