#pragma once
// The process-wide settings object: bindings, the web area, the Basic
// credentials, the loopback exemption, and the access log it owns.
#include <mutex>
#include <string>
#include <vector>

#include "config/web_area.h"
#include "log/access_log.h"

class ServerSettings {
public:
    ServerSettings() = default;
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

    // The access log in LogDir: opened at startup, rolled at MaxLogFileSize
    // on every timer tick (both values read anew each time they are
    // needed), written at the end of every connection, closed at shutdown.
    void OpenAccessLog();
    void CloseAccessLog();
    void RollAccessLog();
    // Always 0.
    int WriteAccessLog(const AccessLogRecord& record);

private:
    std::mutex lock;  // converting the stored credentials
    std::vector<WebArea> areas;
    std::string rootKey;
    std::string webServerKey;
    AccessLog accessLog;
};

extern ServerSettings serverSettings;
