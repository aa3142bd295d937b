#pragma once
// The time the logs ask for. The server uses the system clock; tests move
// time with a clock of their own.
#include <ctime>

class Clock {
public:
    virtual ~Clock() = default;
    virtual time_t Now() = 0;
};

// The process's real clock.
Clock* SystemClock();
