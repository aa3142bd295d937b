#pragma once
// Where log lines go: the process-wide event log, or one connection's buffer.
#include <cstdarg>

class LogSink {
public:
    virtual ~LogSink() = default;
    // Appends length bytes unchanged.
    virtual void WriteRaw(const char* data, int length) = 0;
    // Formats one time-stamped line from a printf format and appends it.
    virtual void WriteLine(const char* format, va_list args) = 0;
};
