#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/last_error.h"

namespace platform {

bool DiskSpaceQuery(const std::string& path, DiskSpace& space) {
    struct statvfs info;
    if (statvfs(path.c_str(), &info) != 0) {
        LastErrorSet(errno);
        return false;
    }
    // The blocks left to others than root: the server does not count on
    // the part a file system keeps for root.
    space.total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    space.available = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    return true;
}

}  // namespace platform
