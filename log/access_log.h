#pragma once
// The access log: one common-log-format line per answered request in
// HTTP.LOG, moved to HTTP.OLD at the size limit. ServerSettings owns the
// one the server writes and tells it where the file lies. Lines are
// written side by side, each in one append; opening, rolling and closing
// wait for them and run alone.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

struct AccessLogRecord {
    std::string clientAddress;  // dotted decimal
    std::string user;           // empty when not authenticated
    time_t requestTime = 0;
    std::string requestLine;
    int status = 0;
    int64_t bytes = 0;          // body bytes
};

class AccessLog {
public:
    AccessLog() = default;
    ~AccessLog();
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    // Creates the last component of directory (an existing one is fine) and
    // opens HTTP.LOG in it for appending; a failure leaves the log closed.
    void Open(const std::string& directory);
    void Close();
    // The timer's check. A file removed under the open log is started anew
    // once that can be done; a file that has reached limitBytes() (asked
    // only when the file is there; 0 or less: no limit) is moved to HTTP.OLD
    // in directory() and a new HTTP.LOG opened there. A log that could not
    // be opened stays closed.
    void Roll(const std::function<int64_t()>& limitBytes, const std::function<std::string()>& directory);
    // Appends the record's line and flushes it; dropped while the log is closed.
    void Write(const AccessLogRecord& record);

private:
    // Shared by the writers of lines (each line is one append, so lines
    // never interleave); the others take it alone, so no line is written
    // while the file is being moved.
    std::shared_mutex lock;
    FILE* file = nullptr;
    std::string path;  // the file the log was opened on
};
