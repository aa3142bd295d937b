#pragma once
// Local time as the system's time-zone rules give it.
#include <ctime>

namespace platform {

struct ZonedTime {
    std::tm fields{};         // the local date and time
    long eastOfUtcSeconds = 0;  // the offset from UTC, daylight saving included
};

// The local time of t (on POSIX the TZ setting applies).
ZonedTime LocalTimeOf(std::time_t t);

}  // namespace platform
