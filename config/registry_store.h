#pragma once
// Reads and writes single values under HKEY_LOCAL_MACHINE, and the setting
// getters. Reading is provisioning: a value that cannot be read is replaced
// by its default, which is written back at once.
#include <cstdint>
#include <string>
#include <string_view>

// Low level: full key path below HKLM and a value name; true on success.
bool ReadString(const std::string& key, const std::string& name, std::string& out);
bool ReadDword(const std::string& key, const std::string& name, uint32_t& out);
bool ReadFlag(const std::string& key, const std::string& name, bool& out);
bool WriteString(const std::string& key, const std::string& name, const std::string& text);
bool WriteDword(const std::string& key, const std::string& name, uint32_t number);
bool WriteFlag(const std::string& key, const std::string& name, bool flag);

// The number of up to four little-endian bytes (the missing high bytes
// zero), as ReadDword reads a stored value of at most four bytes.
uint32_t DwordOfBytes(std::string_view bytes);
// The text without blanks, tabs, CR and LF at either end.
std::string TrimBlanks(const std::string& text);

// With defaults; never fail.
std::string GetString(const std::string& key, const std::string& name, const std::string& defaultValue);
uint32_t GetDword(const std::string& key, const std::string& name, uint32_t defaultValue);
bool GetFlag(const std::string& key, const std::string& name, bool defaultValue);

// ProgramFilesDir, InstanceName and the subdirectory (when there is one)
// joined with the path separator, unless the value is stored (even as an
// empty text).
std::string GetDirectorySetting(const std::string& name, const std::string& subdirectory);

// The settings of the instance, read anew on every call.
std::string GetBaseDir();
std::string GetLogDir();
std::string GetTempDir();  // trimmed of blanks and line ends
int GetLogLevel();
std::string GetLogRotation();
int GetMaxLogFileSize();
bool GetRunAsService();
