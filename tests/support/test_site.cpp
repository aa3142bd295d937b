// A temporary site: directories under /tmp and a hive of its own, written
// through the platform hive so that a running server sees consistent files.
#include "test_site.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/hive.h"
#include "support/scoped_env.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;

namespace {

// The hive functions find their file through KORVANE_REGISTRY; every call
// on behalf of a site points it at the site's hive and restores it after.
std::mutex hiveEnvironmentLock;

// Environment variables belong to the whole process, so the lock keeps two threads from pointing
// the hive functions at different files at once. The mutex is not recursive: a method that holds a
// scope must not call another that opens one.
class HiveScope {
public:
    explicit HiveScope(const std::string& path)
        : guard(hiveEnvironmentLock), registry("KORVANE_REGISTRY", path.c_str()) {}

private:
    // Must stay ahead of registry. Members are built in order and destroyed in reverse, so the
    // variable is changed and restored while the lock is held.
    std::lock_guard<std::mutex> guard;
    ScopedEnv registry;
};

// For the instance KV, "WebServer" and "\WebServer" both name the subkey WebServer below the
// instance's key, and an empty subkey names that key itself.
std::string KeyPath(const std::string& instance, const std::string& subkey) {
    std::string key = "SOFTWARE\\Mirevant\\" + instance;
    if (subkey.empty()) return key;
    if (subkey[0] != '\\') key += '\\';
    return key + subkey;
}

}  // namespace

TestSite::TestSite(const std::string& instanceName) : instance(instanceName) {
    // ScratchDir has already failed the test; root and the paths built from it stay empty.
    if (directory.path.empty()) return;
    root = directory.path;
    hivePath = root + "/registry.reg";
    baseDir = root + "/" + instance;
    htmlDir = baseDir + "/HTML";
    logDir = baseDir + "/Logs";
    tempDir = baseDir + "/Temp";
    std::error_code error;
    // Creates the instance directory on the way. The log and temp directories are only named here,
    // not made.
    fs::create_directories(htmlDir, error);
    if (error) ADD_FAILURE() << "cannot create " << htmlDir << ": " << error.message();

    // As an installer would; the server derives every default directory from it.
    HiveScope scope(hivePath);
    // The trailing NUL is part of a stored text value, here and in SetString; GetString takes it
    // off again.
    if (!platform::HiveSetValue("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                                platform::kHiveTypeText, root + std::string(1, '\0'))) {
        ADD_FAILURE() << "cannot write ProgramFilesDir into " << hivePath;
    }
}

void TestSite::WriteHtml(const std::string& relativePath, const std::string& content, int mode) {
    fs::path path = fs::path(htmlDir) / relativePath;
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    WriteFileText(path.string(), content);
    // Set after writing, so the file gets exactly these bits whatever the umask, and a mode
    // without write permission is possible.
    if (chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        ADD_FAILURE() << "chmod " << path << ": " << std::strerror(errno);
    }
}

void TestSite::CopyIntoHtml(const std::string& sourcePath, const std::string& relativePath) {
    fs::path target = fs::path(htmlDir) / relativePath;
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    fs::copy_file(sourcePath, target, fs::copy_options::overwrite_existing, error);
    if (error) ADD_FAILURE() << "cannot copy " << sourcePath << " to " << target << ": " << error.message();
}

void TestSite::InstallMimeTypes() {
    const std::string source = std::string(KORVANE_SOURCE_DIR) + "/resources/mimetypes.cfg";
    std::error_code error;
    // The file goes beside the HTML directory, not into it, so baseDir is what must exist.
    fs::create_directories(baseDir, error);
    fs::copy_file(source, baseDir + "/mimetypes.cfg", fs::copy_options::overwrite_existing, error);
    if (error) ADD_FAILURE() << "cannot install " << source << ": " << error.message();
}

void TestSite::SetString(const std::string& subkey, const std::string& name, const std::string& value) {
    HiveScope scope(hivePath);
    if (!platform::HiveSetValue(KeyPath(instance, subkey), name, platform::kHiveTypeText,
                                value + std::string(1, '\0'))) {
        ADD_FAILURE() << "cannot set " << subkey << "\\" << name;
    }
}

void TestSite::SetDword(const std::string& subkey, const std::string& name, uint32_t value) {
    // Four bytes in the machine's own order: on a little-endian machine 1 is stored as 01 00 00
    // 00. GetDword reads them back the same way.
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    HiveScope scope(hivePath);
    if (!platform::HiveSetValue(KeyPath(instance, subkey), name, platform::kHiveTypeNumber, bytes)) {
        ADD_FAILURE() << "cannot set " << subkey << "\\" << name;
    }
}

bool TestSite::GetString(const std::string& subkey, const std::string& name, std::string& value) const {
    platform::HiveValue stored;
    {
        // The inner block releases the lock and restores the variable as soon as the value has
        // been read.
        HiveScope scope(hivePath);
        if (!platform::HiveQueryValue(KeyPath(instance, subkey), name, stored)) return false;
    }
    value = stored.bytes;
    // Drops one terminator at most; a value stored without one is returned whole. On false the
    // caller's value is untouched.
    if (!value.empty() && value.back() == '\0') value.pop_back();
    return true;
}

bool TestSite::GetDword(const std::string& subkey, const std::string& name, uint32_t& value) const {
    platform::HiveValue stored;
    {
        HiveScope scope(hivePath);
        if (!platform::HiveQueryValue(KeyPath(instance, subkey), name, stored)) return false;
    }
    // A value of any other length counts as absent, so Spawn would replace such a LogLevel with 1.
    if (stored.bytes.size() != sizeof value) return false;
    std::memcpy(&value, stored.bytes.data(), sizeof value);
    return true;
}

void TestSite::DeleteValue(const std::string& subkey, const std::string& name) {
    HiveScope scope(hivePath);
    // The result is not looked at, so this call by itself does not fail the test.
    platform::HiveDeleteValue(KeyPath(instance, subkey), name);
}

std::string TestSite::ReadEventLog() const { return ReadFileText(logDir + "/Korvane.log"); }

std::string TestSite::ReadAccessLog() const { return ReadFileText(logDir + "/HTTP.LOG"); }

bool TestSite::WaitForAccessLog(const std::string& text, int timeoutMs) const {
    // Searches the whole log, so the text should be one that no earlier request has left there.
    return WaitUntil([&] { return ReadAccessLog().find(text) != std::string::npos; }, timeoutMs);
}

std::string TestSite::AccessLogOnceItHolds(const std::string& text, int timeoutMs) const {
    // The outcome is dropped: after a time-out the log is returned as it stands, and the caller
    // has to check for the text itself.
    WaitForAccessLog(text, timeoutMs);
    return ReadAccessLog();
}
