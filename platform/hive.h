#pragma once
// The registry below HKEY_LOCAL_MACHINE: key paths such as
// "SOFTWARE\Mirevant\korvane\WebServer" (a leading "HKEY_LOCAL_MACHINE\" or
// "HKLM\" is allowed), values with a name, a type and their bytes. Key
// paths and value names compare ignoring ASCII case and keep the case first
// written. On Windows it is the system's registry. On POSIX it is the hive,
// one human-editable text file (platform/hive_text.h): reads share the
// file; every write takes an exclusive lock and replaces the whole file
// atomically (temporary file in the same directory, mode 0600, flushed,
// renamed), so no writer loses a value and no reader sees half a file, and
// lines the hive does not understand are kept.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Value types, numbered as the registry numbers them.
constexpr uint32_t kHiveTypeNone = 0;
constexpr uint32_t kHiveTypeText = 1;
constexpr uint32_t kHiveTypeBinary = 3;
constexpr uint32_t kHiveTypeNumber = 4;

struct HiveValue {
    std::string name;
    uint32_t type = kHiveTypeNone;
    std::string bytes;  // raw bytes; a kHiveTypeText holds its text and a terminating NUL
    bool operator==(const HiveValue&) const = default;
};

// Where the values live, for the operator's messages. On POSIX the hive
// file: KORVANE_REGISTRY, else /etc/korvane/registry.reg; when it is a
// symbolic link, reads and writes use the file it names (the link stays).
// On Windows "HKEY_LOCAL_MACHINE".
std::string HivePath();

// Last-error codes of a hive file itself, for which the system has none.
constexpr int kHiveMissing = -2;  // the file is gone
constexpr int kHiveEmpty = -3;    // the file holds nothing but blanks
constexpr int kHiveNotText = -4;  // the file holds a NUL byte: no hive text

// Once this process has read the hive, a hive that is then missing, empty,
// unreadable or no hive text is answered from the last hive read, and
// writes fail (kHiveMissing, kHiveEmpty or the reading error) instead of
// putting a new file in its place. Before the first read, as at a first
// start, a missing or empty hive reads as what it holds (a missing one as
// the seeded hive) and the first write creates it; a file that cannot be
// read fails every read and write. The system's registry never goes away:
// on Windows the condition stays usable.
struct HiveCondition {
    unsigned changes = 0;  // how often the reads went from usable to not, or back
    int code = 0;          // 0 while usable, else why not
};
HiveCondition HiveProblem();
// The text of a hive code above, or of a system error code.
std::string HiveErrorText(int code);

// False with the last error kErrorFileNotFound when the key or value is
// missing (or another code when the file cannot be read).
bool HiveQueryValue(const std::string& key, const std::string& name, HiveValue& value);
// Creates the key as needed; a new hive file is seeded with
// ProgramFilesDir=/opt (platform/hive_text.h, SeedHive).
bool HiveSetValue(const std::string& key, const std::string& name, uint32_t type, const std::string& bytes);
bool HiveDeleteValue(const std::string& key, const std::string& name);
// The values of one key, in file order; false when the key does not exist.
bool HiveListKey(const std::string& key, std::vector<HiveValue>& values);

}  // namespace platform
