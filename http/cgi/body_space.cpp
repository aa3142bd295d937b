#include "http/cgi/body_space.h"

#include <algorithm>
#include <mutex>

#include "platform/disk_space.h"

namespace {

constexpr uint64_t kReserveLimit = uint64_t{1} << 30;  // 1 GiB
constexpr uint64_t kReserveDivisor = 20;                // 5 %

// Bytes held by bodies being stored; the free space the file system
// reports does not know them yet. One lock for the look and the taking, so
// two bodies never both take the last room.
std::mutex spaceLock;
uint64_t heldBytes = 0;

}  // namespace

uint64_t FreeSpaceReserve(uint64_t totalBytes) { return std::min(totalBytes / kReserveDivisor, kReserveLimit); }

bool BodySpace::Reserve(const std::string& directory, uint64_t bytes) {
    Release();
    std::lock_guard<std::mutex> guard(spaceLock);
    platform::DiskSpace space;
    if (!platform::DiskSpaceQuery(directory, space)) return true;
    availableBytes = space.available > heldBytes ? space.available - heldBytes : 0;
    reserveBytes = FreeSpaceReserve(space.total);
    if (availableBytes < reserveBytes || availableBytes - reserveBytes < bytes) return false;
    held = bytes;
    heldBytes += bytes;
    return true;
}

void BodySpace::Release() {
    if (held == 0) return;
    std::lock_guard<std::mutex> guard(spaceLock);
    heldBytes -= held;
    held = 0;
}
