// Windows has no soft limit on a process's handles or sockets that could be
// raised; what bounds them is the documented per-process maximum.
#include "platform/descriptor_limit.h"

namespace platform {

namespace {

constexpr long kHandlesPerProcess = 16 * 1024 * 1024;

}  // namespace

long DescriptorLimitRaise() { return kHandlesPerProcess; }

}  // namespace platform
