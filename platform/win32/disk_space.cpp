#include "platform/disk_space.h"

#include <winsock2.h>
#include <windows.h>

#include "platform/win32/system_path.h"

namespace platform {

bool DiskSpaceQuery(const std::string& path, DiskSpace& space) {
    std::wstring widePath;
    if (!SystemPath(path, widePath)) return false;
    // The space this caller may use: quotas and what the volume keeps for
    // others are already taken off.
    ULARGE_INTEGER available;
    ULARGE_INTEGER total;
    if (!::GetDiskFreeSpaceExW(widePath.c_str(), &available, &total, nullptr)) return false;
    space.total = total.QuadPart;
    space.available = available.QuadPart;
    return true;
}

}  // namespace platform
