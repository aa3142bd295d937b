#pragma once
// The process-wide event log file: levels, time stamps, banners, date
// rotation (daily, weekly, monthly) and a size limit, all under one
// re-entrant lock.
#include <cstdio>
#include <ctime>
#include <cstdint>
#include <mutex>
#include <string>

#include "log/clock.h"
#include "log/log_sink.h"

class EventLog : public LogSink {
public:
    // directory, file name ("Korvane.log"), rotation prefix ("KV"), rotation
    // mode text ("None", "Daily", "Weekly", "Monthly"), size limit in KiB.
    EventLog(const char* directory, const char* fileName, const char* rotationPrefix,
             const char* rotationMode, int maxSizeKb, Clock* clock = SystemClock());
    ~EventLog() override;
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void WriteRaw(const char* data, int length) override;
    void WriteLine(const char* format, va_list args) override;
    // Rotation and size check, on every timer tick; true when it closed the
    // file and started a new one.
    bool Maintain();

private:
    enum class RotationMode { None = 0, Daily = 1, Weekly = 2, Monthly = 3 };

    bool Open();
    // Sets path to the dated file of t and nextRotation to the boundary after t.
    void ComputeRotation(time_t t);

    std::recursive_mutex lock;  // banners re-enter WriteLine while it is held
    FILE* file = nullptr;
    std::string path;
    char lineBuffer[768];
    std::string rotationBase;  // directory, separator, rotation prefix
    int64_t sizeLimit = 0;     // bytes; 0 or less means no limit
    RotationMode mode = RotationMode::None;
    time_t nextRotation = 0;
    Clock* clock;
};

// The process's event log; null before startup creates it and after
// shutdown destroys it.
extern EventLog* eventLog;
