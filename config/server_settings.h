#pragma once
// The process-wide settings object: bindings, the web area, the Basic
// credentials, the loopback exemption, and the access log it owns.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "config/web_area.h"
#include "log/clock.h"

struct AccessLogRecord {
    std::string clientAddress;  // dotted decimal
    std::string user;           // empty when not authenticated
    time_t requestTime = 0;
    std::string requestLine;
    int status = 0;
    int64_t bytes = 0;          // body bytes
};

class ServerSettings {
public:
    ServerSettings();
    ~ServerSettings();
    ServerSettings(const ServerSettings&) = delete;
    ServerSettings& operator=(const ServerSettings&) = delete;

    bool Load();
    std::string GetBindings();
    bool GetArea(const std::string& url, WebArea& area);
    // The configured user name and stored password hash ("*" stays the
    // wildcard); true when a user name is configured. A value that fails
    // closed (malformed, or unreadable hive) gives true with a user name and
    // password that no client can match. Reports the hive's condition to the
    // event log, once per change.
    bool GetCredentials(std::string& user, std::string& password);
    bool SkipLocalAuth();
    bool AccessLogEnabled();
    std::string GetLogDir();
    std::string GetLogRotation();
    int GetMaxLogFileSize();

    void OpenAccessLog();
    void CloseAccessLog();
    void RollAccessLog();
    int WriteAccessLog(const AccessLogRecord& record);

    // The access log asks this clock for the time (tests move it).
    void SetClock(Clock* clock);

private:
    std::mutex lock;  // converting the stored credentials, and every access-log operation
    std::vector<WebArea> areas;
    std::string rootKey;
    std::string webServerKey;
    FILE* accessLog = nullptr;
    std::string accessLogPath;  // the file accessLog was opened on
    Clock* clock;
};

extern ServerSettings serverSettings;
