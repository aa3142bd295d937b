// Local time by the system's time-zone settings (a Windows program does
// not read TZ).
#include "platform/local_time.h"

#include <time.h>

namespace platform {

ZonedTime LocalTimeOf(std::time_t t) {
    ZonedTime local;
    if (localtime_s(&local.fields, &t) != 0) {
        // Before 1970 or beyond the CRT's range: UTC, which is at least a time.
        gmtime_s(&local.fields, &t);
        return local;
    }
    // The local fields read as UTC, minus the instant: the offset that was
    // in force at t, daylight saving included.
    std::tm copy = local.fields;
    const std::time_t asUtc = _mkgmtime(&copy);
    if (asUtc != static_cast<std::time_t>(-1)) local.eastOfUtcSeconds = static_cast<long>(asUtc - t);
    return local;
}

}  // namespace platform
