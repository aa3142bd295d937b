#pragma once
// A temporary site for one test: its own hive file, HTML, log, temporary and
// base directories under a fresh directory in /tmp, removed afterwards
// (kept when KORVANE_KEEP_TEST_DIRS is set).
#include <cstdint>
#include <string>

#include "support/file_text.h"
#include "support/scratch_dir.h"

class TestSite {
    ScratchDir directory;  // first: every path below lies in it

public:
    // instance: the registry root is SOFTWARE\Mirevant\<instance>.
    explicit TestSite(const std::string& instance = "korvane");
    TestSite(const TestSite&) = delete;
    TestSite& operator=(const TestSite&) = delete;

    std::string root;      // the temporary directory; ProgramFilesDir points here
    std::string hivePath;  // root + "/registry.reg"
    std::string baseDir;   // root + "/<instance>" (BaseDir; mimetypes.cfg lives here)
    std::string htmlDir;   // baseDir + "/HTML"
    std::string logDir;    // baseDir + "/Logs"
    std::string tempDir;   // baseDir + "/Temp"
    std::string instance;

    // Files below htmlDir (directories created as needed).
    void WriteHtml(const std::string& relativePath, const std::string& content, int mode = 0644);
    // Copies a built example (CGI program, extension) into htmlDir.
    void CopyIntoHtml(const std::string& sourcePath, const std::string& relativePath);
    // Installs the default mimetypes.cfg into baseDir.
    void InstallMimeTypes();

    // Values under SOFTWARE\Mirevant\<instance>\<subkey>, written through the
    // hive with its locking, so they are safe while a server runs.
    void SetString(const std::string& subkey, const std::string& name, const std::string& value);
    void SetDword(const std::string& subkey, const std::string& name, uint32_t value);
    bool GetString(const std::string& subkey, const std::string& name, std::string& value) const;
    bool GetDword(const std::string& subkey, const std::string& name, uint32_t& value) const;
    void DeleteValue(const std::string& subkey, const std::string& name);

    std::string ReadEventLog() const;   // logDir + "/Korvane.log", empty when missing
    std::string ReadAccessLog() const;  // logDir + "/HTTP.LOG", empty when missing
    // A connection writes its access-log line after its client saw the close:
    // whether the access log holds text within timeoutMs, and the access log
    // once it holds text (or as it stands after timeoutMs).
    bool WaitForAccessLog(const std::string& text, int timeoutMs = 10000) const;
    std::string AccessLogOnceItHolds(const std::string& text, int timeoutMs = 10000) const;
};
