#pragma once
// The size of the file system that holds a path, and how much of it the
// server may still fill.
#include <cstdint>
#include <string>

namespace platform {

struct DiskSpace {
    uint64_t total = 0;      // bytes
    uint64_t available = 0;  // bytes an unprivileged writer may still use
};

// False with the last error set when the path cannot be examined.
bool DiskSpaceQuery(const std::string& path, DiskSpace& space);

}  // namespace platform
