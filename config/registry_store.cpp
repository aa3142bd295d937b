#include "config/registry_store.h"

#include <cerrno>

#include "config/instance.h"
#include "platform/error_codes.h"
#include "platform/hive.h"
#include "platform/last_error.h"

namespace {

const char kVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

std::string InstanceKey(const char* subkey) {
    return RegistryRoot + "\\" + subkey;
}

}  // namespace

bool ReadString(const std::string& key, const std::string& name, std::string& out) {
    platform::HiveValue value;
    if (!platform::HiveQueryValue(key, name, value)) return false;
    // The stored bytes less the terminating NUL; the type is not checked.
    out = value.bytes.empty() ? std::string() : value.bytes.substr(0, value.bytes.size() - 1);
    return true;
}

bool ReadDword(const std::string& key, const std::string& name, uint32_t& out) {
    platform::HiveValue value;
    if (!platform::HiveQueryValue(key, name, value)) return false;
    // Exactly four bytes, whatever the type: a number stored as a longer
    // text cannot be read and is replaced by its default.
    if (value.bytes.size() != 4) {
        platform::SetLastError(value.bytes.size() > 4 ? ERROR_MORE_DATA : EINVAL);
        return false;
    }
    uint32_t number = 0;
    for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(value.bytes[static_cast<size_t>(i)]);
    out = number;
    return true;
}

bool ReadFlag(const std::string& key, const std::string& name, bool& out) {
    uint32_t number = 0;
    if (!ReadDword(key, name, number)) return false;
    out = number != 0;
    return true;
}

bool WriteString(const std::string& key, const std::string& name, const std::string& text) {
    return platform::HiveSetValue(key, name, platform::REG_SZ, text + '\0');
}

bool WriteDword(const std::string& key, const std::string& name, uint32_t number) {
    std::string bytes(4, '\0');
    for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((number >> (8 * i)) & 0xff);
    return platform::HiveSetValue(key, name, platform::REG_DWORD, bytes);
}

bool WriteFlag(const std::string& key, const std::string& name, bool flag) {
    return WriteDword(key, name, flag ? 1 : 0);
}

// The getters provision: a value that cannot be read gets its default
// written back. A failed write is not looked at; the next call tries again.
std::string GetString(const std::string& key, const std::string& name, const std::string& defaultValue) {
    std::string text;
    if (ReadString(key, name, text)) return text;
    WriteString(key, name, defaultValue);
    return defaultValue;
}

uint32_t GetDword(const std::string& key, const std::string& name, uint32_t defaultValue) {
    uint32_t number = 0;
    if (ReadDword(key, name, number)) return number;
    WriteDword(key, name, defaultValue);
    return defaultValue;
}

bool GetFlag(const std::string& key, const std::string& name, bool defaultValue) {
    bool flag = false;
    if (ReadFlag(key, name, flag)) return flag;
    WriteFlag(key, name, defaultValue);
    return defaultValue;
}

std::string GetDirectorySetting(const std::string& name, const std::string& suffix) {
    const std::string key = InstanceKey("Directories");
    std::string directory;
    // A stored text is returned as it is, even when it is empty.
    if (ReadString(key, name, directory)) return directory;
    std::string programFiles;
    if (!ReadString(kVersionKey, "ProgramFilesDir", programFiles)) programFiles.clear();
    directory = programFiles + "/" + InstanceName + suffix;
    WriteString(key, name, directory);
    return directory;
}

std::string GetBaseDir() {
    return GetDirectorySetting("BaseDir", "");
}

std::string GetLogDir() {
    return GetDirectorySetting("LogDir", "/Logs");
}

std::string GetTempDir() {
    return GetDirectorySetting("TempDir", "/Temp");
}

int GetLogLevel() {
    return static_cast<int>(GetDword(InstanceKey("WebServer"), "LogLevel", 2));
}

std::string GetLogRotation() {
    return GetString(InstanceKey("General"), "LogRotation", "None");
}

int GetMaxLogFileSize() {
    return static_cast<int>(GetDword(InstanceKey("General"), "MaxLogFileSize", 10000));
}

bool GetRunAsService() {
    return GetFlag(InstanceKey("WebServer"), "RunAsService", false);
}
