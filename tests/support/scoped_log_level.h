#pragma once
// The process's log level for one scope (level 1 writes every line at once,
// so a test reads what it caused without waiting for a flush).
#include "log/log.h"

class ScopedLogLevel {
public:
    explicit ScopedLogLevel(int level) : previous(processLogLevel) { processLogLevel = level; }
    ~ScopedLogLevel() { processLogLevel = previous; }
    ScopedLogLevel(const ScopedLogLevel&) = delete;
    ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

private:
    int previous;
};
