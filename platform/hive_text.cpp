#include "platform/hive_text.h"

#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "base/ascii.h"

namespace platform {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string LowerCopy(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = AsciiLower(c);
    return lower;
}

std::string_view Trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t')) {
        ++begin;
    }
    size_t end = text.size();
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// 1 to maxDigits hex digits, nothing else.
bool ParseHexNumber(std::string_view text, size_t maxDigits, uint32_t& number) {
    if (text.empty() || text.size() > maxDigits) return false;
    uint32_t result = 0;
    for (char c : text) {
        if (!IsHexDigit(c)) return false;
        result = (result << 4) | static_cast<uint32_t>(HexDigitValue(c));
    }
    number = result;
    return true;
}

// "aa,bb,..." (blanks around items allowed; an empty list is no bytes).
bool ParseHexBytes(std::string_view list, std::string& bytes) {
    list = Trim(list);
    if (list.empty()) return true;
    size_t pos = 0;
    for (;;) {
        size_t comma = list.find(',', pos);
        std::string_view item = Trim(list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
        uint32_t byte = 0;
        if (!ParseHexNumber(item, 2, byte)) return false;
        bytes.push_back(static_cast<char>(byte));
        if (comma == std::string_view::npos) return true;
        pos = comma + 1;
    }
}

// A quoted text starting at text[pos] == '"'; returns the position after the
// closing quote, or npos when it is not closed. A backslash escapes only a
// backslash or a quote; before anything else it stands for itself, so a
// hand-written "C:\dir" still reads as meant.
size_t ParseQuoted(std::string_view text, size_t pos, std::string& out) {
    ++pos;
    for (;;) {
        size_t special = text.find_first_of("\\\"", pos);
        if (special == std::string_view::npos) return std::string_view::npos;
        out.append(text.substr(pos, special - pos));
        if (text[special] == '"') return special + 1;
        if (special + 1 < text.size() && (text[special + 1] == '\\' || text[special + 1] == '"')) {
            out.push_back(text[special + 1]);
            pos = special + 2;
        } else {
            out.push_back('\\');
            pos = special + 1;
        }
    }
}

void AppendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    size_t pos = 0;
    for (;;) {
        size_t special = text.find_first_of("\\\"", pos);
        out.append(text.substr(pos, special == std::string_view::npos ? std::string_view::npos : special - pos));
        if (special == std::string_view::npos) break;
        out.push_back('\\');
        out.push_back(text[special]);
        pos = special + 1;
    }
    out.push_back('"');
}

std::string HexList(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out.push_back(',');
        auto b = static_cast<unsigned char>(bytes[i]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// A kHiveTypeText that the quoted form can hold: one terminating NUL, no other NUL,
// no line break.
bool IsQuotableText(const std::string& bytes) {
    if (bytes.empty() || bytes.back() != '\0') return false;
    return bytes.find_first_of(std::string_view("\0\r\n", 3)) == bytes.size() - 1;
}

bool IsSectionLine(std::string_view trimmed) {
    return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

// The name part and the data part of a value line, or false.
bool SplitValueLine(std::string_view line, std::string& name, std::string_view& data) {
    std::string_view text = Trim(line);
    size_t pos = 0;
    if (text.empty()) return false;
    if (text[0] == '@') {
        pos = 1;
    } else if (text[0] == '"') {
        pos = ParseQuoted(text, 0, name);
        if (pos == std::string_view::npos) return false;
    } else {
        return false;
    }
    std::string_view rest = Trim(text.substr(pos));
    if (rest.empty() || rest[0] != '=') return false;
    data = Trim(rest.substr(1));
    return true;
}

// A value line whose hex list goes on after a trailing backslash.
bool StartsContinuedValue(std::string_view line) {
    std::string name;
    std::string_view data;
    return SplitValueLine(line, name, data) && StartsWithIgnoringCase(data, "hex") && data.back() == '\\';
}

// A piece of a continued hex list: hex digits, commas and blanks, perhaps
// with the backslash that continues it further. Nothing else is joined, so
// a value line after a list that never ended stays a value of its own.
bool IsHexContinuation(std::string_view trimmed) {
    if (!trimmed.empty() && trimmed.back() == '\\') trimmed.remove_suffix(1);
    if (trimmed.empty()) return false;
    for (char c : trimmed) {
        if (!IsHexDigit(c) && c != ',' && c != ' ' && c != '\t') return false;
    }
    return true;
}

// The line without the backslashes (and blanks among them) at its end.
std::string_view WithoutDanglingEnd(std::string_view line) {
    // A CR left at the end would be dropped when the file is read again.
    const size_t end = line.find_last_not_of(" \t\\\r");
    return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // Every CR before the LF goes: a kept line that ended in one would
        // lose it at the next write and could then mean something else.
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

}  // namespace

bool SameHiveName(std::string_view a, std::string_view b) {
    return EqualsIgnoringCase(a, b);
}

bool IsValidHiveKey(std::string_view key) {
    if (key.empty() || key.front() == '\\' || key.back() == '\\') return false;
    if (key.find("\\\\") != std::string_view::npos) return false;
    return key.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsValidHiveName(std::string_view name) {
    return name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string_view StripHiveRoot(std::string_view key) {
    for (std::string_view root : {std::string_view("HKEY_LOCAL_MACHINE\\"), std::string_view("HKLM\\")}) {
        if (StartsWithIgnoringCase(key, root)) return key.substr(root.size());
    }
    return key;
}

HiveValue* HiveKey::FindValue(std::string_view name) {
    for (HiveEntry& entry : entries) {
        if (entry.isValue && SameHiveName(entry.value.name, name)) return &entry.value;
    }
    return nullptr;
}

const HiveValue* HiveKey::FindValue(std::string_view name) const {
    return const_cast<HiveKey*>(this)->FindValue(name);
}

void HiveKey::SetValue(const std::string& name, uint32_t type, const std::string& bytes) {
    if (HiveValue* value = FindValue(name)) {
        value->type = type;
        value->bytes = bytes;
        return;
    }
    HiveEntry entry;
    entry.isValue = true;
    entry.value = HiveValue{name, type, bytes};
    entries.push_back(std::move(entry));
}

bool HiveKey::DeleteValue(std::string_view name) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->isValue && SameHiveName(it->value.name, name)) {
            entries.erase(it);
            return true;
        }
    }
    return false;
}

HiveKey* HiveDocument::FindKey(std::string_view path) {
    for (HiveKey& key : keys) {
        if (SameHiveName(key.path, path)) return &key;
    }
    return nullptr;
}

const HiveKey* HiveDocument::FindKey(std::string_view path) const {
    return const_cast<HiveDocument*>(this)->FindKey(path);
}

HiveKey& HiveDocument::AddKey(const std::string& path) {
    if (HiveKey* key = FindKey(path)) return *key;
    keys.push_back(HiveKey{path, {}});
    return keys.back();
}

bool ParseHiveValue(std::string_view line, HiveValue& value) {
    std::string name;
    std::string_view data;
    if (!SplitValueLine(line, name, data)) return false;
    HiveValue result;
    result.name = std::move(name);
    if (!data.empty() && data[0] == '"') {
        std::string text;
        size_t end = ParseQuoted(data, 0, text);
        if (end != data.size()) return false;
        result.type = kHiveTypeText;
        result.bytes = text + '\0';
    } else if (StartsWithIgnoringCase(data, "dword:")) {
        uint32_t number = 0;
        if (!ParseHexNumber(data.substr(6), 8, number)) return false;
        result.type = kHiveTypeNumber;
        for (int i = 0; i < 4; ++i) {
            result.bytes.push_back(static_cast<char>((number >> (8 * i)) & 0xff));
        }
    } else if (StartsWithIgnoringCase(data, "hex:")) {
        result.type = kHiveTypeBinary;
        if (!ParseHexBytes(data.substr(4), result.bytes)) return false;
    } else if (StartsWithIgnoringCase(data, "hex(")) {
        size_t close = data.find("):");
        if (close == std::string_view::npos || !ParseHexNumber(data.substr(4, close - 4), 8, result.type)) {
            return false;
        }
        if (!ParseHexBytes(data.substr(close + 2), result.bytes)) return false;
    } else {
        return false;
    }
    value = std::move(result);
    return true;
}

std::string FormatHiveValue(const HiveValue& value) {
    std::string line;
    AppendHiveValue(line, value);
    return line;
}

void AppendHiveValue(std::string& line, const HiveValue& value) {
    if (value.name.empty()) {
        line.push_back('@');
    } else {
        AppendQuoted(line, value.name);
    }
    line.push_back('=');
    if (value.type == kHiveTypeText && IsQuotableText(value.bytes)) {
        AppendQuoted(line, std::string_view(value.bytes).substr(0, value.bytes.size() - 1));
    } else if (value.type == kHiveTypeNumber && value.bytes.size() == 4) {
        uint32_t number = 0;
        for (int i = 3; i >= 0; --i) {
            number = (number << 8) | static_cast<unsigned char>(value.bytes[i]);
        }
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08x", number);
        line += "dword:";
        line += digits;
    } else if (value.type == kHiveTypeBinary) {
        line += "hex:" + HexList(value.bytes);
    } else {
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
        line += prefix + HexList(value.bytes);
    }
}

HiveDocument ParseHive(std::string_view text) {
    HiveDocument document;
    // Lower-cased key paths and value names to their places, so that a large
    // hive parses in linear time although every name is looked up.
    std::unordered_map<std::string, size_t> keyIndex;
    // First the lines of each key, in file order: a key written twice is one
    // key, the later lines join the first, and blank lines go. These are the
    // lines a rewrite puts under each key, so reading them back gives the
    // same values and the same kept lines.
    std::vector<std::vector<std::string_view>> keyLines;
    size_t current = SIZE_MAX;
    bool first = true;
    for (std::string_view line : SplitLines(text)) {
        std::string_view trimmed = Trim(line);
        if (trimmed.empty()) continue;
        // Left in front of the first line, the mark would hide a section
        // header there, and the next write would add that section again.
        // Blank lines before it are not kept, so the first line that is
        // not blank is where a rewrite puts it back.
        if (first) {
            first = false;
            if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
                document.byteOrderMark = true;
                line.remove_prefix(kByteOrderMark.size());
                trimmed = Trim(line);
                if (trimmed.empty()) continue;
            }
        }
        if (IsSectionLine(trimmed)) {
            std::string path(StripHiveRoot(trimmed.substr(1, trimmed.size() - 2)));
            auto [it, added] = keyIndex.emplace(LowerCopy(path), document.keys.size());
            if (added) {
                document.keys.push_back(HiveKey{path, {}});
                keyLines.emplace_back();
            }
            current = it->second;
        } else if (current == SIZE_MAX) {
            document.preamble.emplace_back(line);
        } else {
            keyLines[current].push_back(line);
        }
    }

    for (size_t k = 0; k < document.keys.size(); ++k) {
        const std::vector<std::string_view>& lines = keyLines[k];
        std::vector<HiveEntry>& entries = document.keys[k].entries;
        std::unordered_map<std::string, size_t> valueIndex;
        auto keep = [&](std::string_view line) {
            HiveEntry entry;
            entry.text = std::string(line);
            entries.push_back(std::move(entry));
        };
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string_view trimmed = Trim(lines[i]);
            if (trimmed[0] == ';') {
                keep(lines[i]);
                continue;
            }
            // Gather the continuation lines of a hex list into one line.
            size_t last = i;
            std::string joined(trimmed);
            bool dangling = false;
            if (trimmed.back() == '\\' && StartsContinuedValue(trimmed)) {
                while (!joined.empty() && joined.back() == '\\' && last + 1 < lines.size() &&
                       IsHexContinuation(Trim(lines[last + 1]))) {
                    joined.pop_back();
                    joined += Trim(lines[++last]);
                }
                // A list whose continuation never came ends where it stops.
                dangling = !joined.empty() && joined.back() == '\\';
                if (dangling) joined.resize(WithoutDanglingEnd(joined).size());
            }
            HiveValue value;
            if (ParseHiveValue(joined, value)) {
                auto [it, added] = valueIndex.emplace(LowerCopy(value.name), entries.size());
                if (added) {
                    entries.push_back(HiveEntry{true, std::move(value), {}});
                } else {
                    // The later line wins, in the place of the first.
                    entries[it->second].value.type = value.type;
                    entries[it->second].value.bytes = std::move(value.bytes);
                }
            } else {
                for (size_t j = i; j < last; ++j) keep(lines[j]);
                // Kept with its backslash, such a list would take in the line
                // that a rewrite puts after it (a merged repeated value moves
                // away), and could change a value in doing so.
                keep(dangling ? WithoutDanglingEnd(lines[last]) : lines[last]);
            }
            i = last;
        }
    }
    return document;
}

std::string FormatHive(const HiveDocument& document) {
    std::string out(document.byteOrderMark ? kByteOrderMark : std::string_view());
    const size_t start = out.size();
    for (const std::string& line : document.preamble) {
        out += line;
        out += '\n';
    }
    for (const HiveKey& key : document.keys) {
        if (out.size() > start) out += '\n';
        out += '[';
        out += key.path;
        out += "]\n";
        for (const HiveEntry& entry : key.entries) {
            if (entry.isValue) {
                AppendHiveValue(out, entry.value);
            } else {
                out += entry.text;
            }
            out += '\n';
        }
    }
    return out;
}

HiveDocument SeedHive() {
    HiveDocument document;
    document.preamble.push_back("; Korvane registry hive");
    document.AddKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion")
        .SetValue("ProgramFilesDir", kHiveTypeText, std::string("/opt") + '\0');
    return document;
}

}  // namespace platform
