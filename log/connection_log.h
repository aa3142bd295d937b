#pragma once
// One connection's log: lines are collected in memory with the "[n] "
// prefix and handed to the target as one block when the connection ends
// (at once, line by line, when the log level is exactly 1).
#include <mutex>
#include <string>

#include "log/log_sink.h"

class ConnectionLog : public LogSink {
public:
    explicit ConnectionLog(LogSink* target);
    ~ConnectionLog() override;
    ConnectionLog(const ConnectionLog&) = delete;
    ConnectionLog& operator=(const ConnectionLog&) = delete;

    void SetPrefix(const char* text);
    void Flush();
    void WriteRaw(const char* data, int length) override;
    void WriteLine(const char* format, va_list args) override;

private:
    bool Reserve(int extra);

    int prefixLength = 0;
    char prefix[64] = {};
    std::recursive_mutex lock;
    LogSink* target;
    char* buffer = nullptr;
    int used = 0;
    int capacity = 0;
};
