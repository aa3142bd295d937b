#pragma once
// The text form of the hive, without any file access: text to document and
// document to text. Parsing never fails; a line it does not understand is
// kept where it stood and written back unchanged.
//
//   ; comment
//   [SOFTWARE\Mirevant\korvane\WebServer]
//   "Bindings"="*:80"                  kHiveTypeText, "\\" and "\"" escaped
//   "LogLevel"=dword:00000002          kHiveTypeNumber, eight hex digits
//   "Blob"=hex:01,02,ff                kHiveTypeBinary
//   "Other"=hex(7):61,00,00            any other type, by number
//   @="text"                           the value with the empty name
//
// Blank lines only separate sections and are not kept. A hex list may be
// continued on the next line after a trailing backslash. A UTF-8 byte-order
// mark at the start, as some editors write one, is read past and written
// back.
#include <string>
#include <string_view>
#include <vector>

#include "platform/hive.h"

namespace platform {

// One line of a section: a value, or a line kept as written.
struct HiveEntry {
    bool isValue = false;
    HiveValue value;   // when isValue
    std::string text;  // the line as written, when not a value
    bool operator==(const HiveEntry&) const = default;
};

struct HiveKey {
    std::string path;  // below HKEY_LOCAL_MACHINE, in the case first written
    std::vector<HiveEntry> entries;
    bool operator==(const HiveKey&) const = default;

    HiveValue* FindValue(std::string_view name);
    const HiveValue* FindValue(std::string_view name) const;
    // Replaces the value's type and bytes (its name keeps the case it has)
    // or appends a new value.
    void SetValue(const std::string& name, uint32_t type, const std::string& bytes);
    // False when there is no such value.
    bool DeleteValue(std::string_view name);
};

struct HiveDocument {
    bool byteOrderMark = false;         // the text began with a UTF-8 byte-order mark
    std::vector<std::string> preamble;  // lines before the first section
    std::vector<HiveKey> keys;
    bool operator==(const HiveDocument&) const = default;

    HiveKey* FindKey(std::string_view path);
    const HiveKey* FindKey(std::string_view path) const;
    // The existing key, or a new one at the end.
    HiveKey& AddKey(const std::string& path);
};

// ASCII case ignored, as key paths and value names compare.
bool SameHiveName(std::string_view a, std::string_view b);

// A usable key path: not empty, no empty component, no leading or trailing
// backslash, no line break or NUL.
bool IsValidHiveKey(std::string_view key);
// The key without a leading "HKEY_LOCAL_MACHINE\" or "HKLM\" (any case).
std::string_view StripHiveRoot(std::string_view key);
// A usable value name: no line break or NUL (the empty name is allowed).
bool IsValidHiveName(std::string_view name);

HiveDocument ParseHive(std::string_view text);
std::string FormatHive(const HiveDocument& document);

// One value as its line ("Name"="text", "Name"=dword:..., "Name"=hex:...).
std::string FormatHiveValue(const HiveValue& value);
void AppendHiveValue(std::string& line, const HiveValue& value);
// Parses one such line; false when it is not a value line.
bool ParseHiveValue(std::string_view line, HiveValue& value);

// What a hive holds before anything was written: the header comment and
// ProgramFilesDir=/opt, as an installer leaves it.
HiveDocument SeedHive();

}  // namespace platform
