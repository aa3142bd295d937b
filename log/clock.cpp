/*
 * Supplies the system time through one shared static object; callers must not delete it.
 */
#include "log/clock.h"

namespace {

class RealClock : public Clock {
public:
    time_t Now() override { return std::time(nullptr); }
};

}  // namespace

Clock* SystemClock() {
    static RealClock clock;
    return &clock;
}
