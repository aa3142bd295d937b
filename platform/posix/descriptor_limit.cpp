#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <fstream>

#include "platform/last_error.h"

namespace platform {

namespace {

// The most descriptors the kernel lets one process have; an unlimited hard
// limit cannot be the soft one beyond it.
rlim_t KernelMaximum() {
    std::ifstream file("/proc/sys/fs/nr_open");
    unsigned long maximum = 0;
    if (file >> maximum && maximum > 0) return static_cast<rlim_t>(maximum);
    return 1024 * 1024;
}

}  // namespace

long DescriptorLimitRaise() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        LastErrorSet(errno);
        return -1;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return static_cast<long>(KernelMaximum());
    const rlim_t target = limit.rlim_max == RLIM_INFINITY ? KernelMaximum() : limit.rlim_max;
    if (limit.rlim_cur < target) {
        limit.rlim_cur = target;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            LastErrorSet(errno);
            return -1;
        }
    }
    return static_cast<long>(limit.rlim_cur);
}

}  // namespace platform
