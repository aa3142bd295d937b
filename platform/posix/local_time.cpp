/*
 * Splits a time into local fields and the UTC offset then in force.
 */
#include "platform/local_time.h"

namespace platform {

ZonedTime LocalTimeOf(std::time_t t) {
    ZonedTime local;
    localtime_r(&t, &local.fields);
    local.eastOfUtcSeconds = local.fields.tm_gmtoff;
    return local;
}

}  // namespace platform
