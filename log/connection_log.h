#pragma once
// One connection's log: lines are collected in memory with the "[n] "
// prefix and handed to the target as one block when the connection ends
// (at once, line by line, when the log level is exactly 1).
#include <mutex>
#include <string>

#include "log/clock.h"
#include "log/log_sink.h"

class ConnectionLog : public LogSink {
public:
    // The clock stamps each line when it is written (tests pass their own).
    explicit ConnectionLog(LogSink* target, Clock* clock = SystemClock());
    ~ConnectionLog() override;
    ConnectionLog(const ConnectionLog&) = delete;
    ConnectionLog& operator=(const ConnectionLog&) = delete;

    void SetPrefix(const char* text);
    void Flush();
    void WriteRaw(const char* data, int length) override;
    void WriteLine(const char* format, va_list args) override;

private:
    // Room for extra more bytes behind the used ones; false when the
    // buffer cannot grow.
    bool Reserve(int extra);

    int prefixLength = 0;
    char prefix[64] = {};
    std::recursive_mutex lock;  // WriteLine flushes while holding it
    LogSink* target;
    char* buffer = nullptr;
    int used = 0;
    int capacity = 0;  // a multiple of 4096
    Clock* clock;
};
