/*
 * Lists and removes directory entries relative to open descriptors, so renaming a parent path
 * meanwhile does not redirect the work. DirectoryOpen starts from a path, DirectoryOpenAt goes
 * down from there, and the caller closes each handle. Failures leave errno as the thread's last
 * error.
 */
#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/last_error.h"

namespace platform {

namespace {

DirectoryHandle Fail() {
    LastErrorSet(errno);
    return kInvalidDirectory;
}

}  // namespace

DirectoryHandle DirectoryOpen(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? Fail() : fd;
}

DirectoryHandle DirectoryOpenAt(DirectoryHandle parent, const std::string& name) {
    // O_NOFOLLOW makes a symbolic link fail here, so a descent stays out of its target;
    // DirectoryOpen does follow one.
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd < 0 ? Fail() : fd;
}

void DirectoryClose(DirectoryHandle directory) {
    if (directory != kInvalidDirectory) close(directory);
}

bool DirectoryList(DirectoryHandle directory, std::vector<DirectoryEntry>& entries) {
    entries.clear();
    // The stream owns the descriptor it is given; a duplicate keeps ours open
    // for the removals that follow the listing.
    int copy = fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        Fail();
        return false;
    }
    DIR* stream = fdopendir(copy);
    if (stream == nullptr) {
        Fail();
        close(copy);
        return false;
    }
    // The duplicate shares its read position with directory, so a second listing would otherwise
    // start where the first ended.
    rewinddir(stream);
    // readdir returns null both at the end and on error; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    while (dirent* e = readdir(stream)) {
        DirectoryEntry entry;
        entry.name = e->d_name;
        struct stat info;
        // The entry's own type, never that of a link's target.
        const bool known = fstatat(directory, e->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
        // An entry that cannot be examined is still listed, with both flags false.
        entry.isDirectory = known && S_ISDIR(info.st_mode);
        entry.isReadOnly = known && S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
        entries.push_back(std::move(entry));
        errno = 0;
    }
    const bool ok = errno == 0;
    if (!ok) LastErrorSet(errno);
    closedir(stream);
    return ok;
}

bool DirectoryRemove(DirectoryHandle parent, const std::string& name, bool isDirectory) {
    if (unlinkat(parent, name.c_str(), isDirectory ? AT_REMOVEDIR : 0) == 0) return true;
    Fail();
    return false;
}

bool DirectoryIsRoot(DirectoryHandle directory) {
    struct stat self;
    struct stat root;
    if (fstat(directory, &self) != 0 || stat("/", &root) != 0) {
        Fail();
        // A directory that cannot be examined counts as the root.
        return true;
    }
    return self.st_dev == root.st_dev && self.st_ino == root.st_ino;
}

}  // namespace platform
