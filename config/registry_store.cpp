#include "config/registry_store.h"

#include <algorithm>

#include "config/instance.h"
#include "platform/error_codes.h"
#include "platform/hive.h"
#include "platform/last_error.h"
#include "platform/path.h"

namespace {

const char kVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

std::string InstanceKey(const char* subkey) {
    return registryRoot + "\\" + subkey;
}

}  // namespace

uint32_t DwordOfBytes(std::string_view bytes) {
    uint32_t number = 0;
    for (size_t i = std::min<size_t>(bytes.size(), 4); i > 0; --i) {
        number = (number << 8) | static_cast<unsigned char>(bytes[i - 1]);
    }
    return number;
}

std::string TrimBlanks(const std::string& text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t end = text.size();
    while (end > 0 && blank(text[end - 1])) --end;
    size_t begin = 0;
    while (begin < end && blank(text[begin])) ++begin;
    return text.substr(begin, end - begin);
}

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
    // At most four bytes, whatever the type, little-endian, the missing high
    // bytes zero: the text "1" (bytes '1' and NUL) is the number 0x31. A
    // longer value cannot be read and is replaced by its default.
    if (value.bytes.size() > 4) {
        platform::LastErrorSet(platform::kErrorMoreData);
        return false;
    }
    out = DwordOfBytes(value.bytes);
    return true;
}

bool ReadFlag(const std::string& key, const std::string& name, bool& out) {
    uint32_t number = 0;
    if (!ReadDword(key, name, number)) return false;
    out = number != 0;
    return true;
}

bool WriteString(const std::string& key, const std::string& name, const std::string& text) {
    return platform::HiveSetValue(key, name, platform::kHiveTypeText, text + '\0');
}

bool WriteDword(const std::string& key, const std::string& name, uint32_t number) {
    std::string bytes(4, '\0');
    for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((number >> (8 * i)) & 0xff);
    return platform::HiveSetValue(key, name, platform::kHiveTypeNumber, bytes);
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

std::string GetDirectorySetting(const std::string& name, const std::string& subdirectory) {
    const std::string key = InstanceKey("Directories");
    std::string directory;
    // A stored text is returned as it is, even when it is empty.
    if (ReadString(key, name, directory)) return directory;
    std::string programFiles;
    if (!ReadString(kVersionKey, "ProgramFilesDir", programFiles)) programFiles.clear();
    directory = platform::PathJoin(programFiles, InstanceName);
    if (!subdirectory.empty()) directory = platform::PathJoin(directory, subdirectory);
    WriteString(key, name, directory);
    return directory;
}

std::string GetBaseDir() {
    return GetDirectorySetting("BaseDir", "");
}

std::string GetLogDir() {
    return GetDirectorySetting("LogDir", "Logs");
}

std::string GetTempDir() {
    // Trimmed once here, so the directory created, the one cleaned and the
    // one the request bodies go to are the same.
    return TrimBlanks(GetDirectorySetting("TempDir", "Temp"));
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
