// korvane-reg: lists, reads, sets and deletes values of the hive, through
// the same platform hive (and so the same locking) as the server.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "config/registry_store.h"
#include "platform/environment.h"
#include "platform/error_codes.h"
#include "platform/hive.h"
#include "platform/hive_text.h"
#include "platform/last_error.h"

namespace {

// Turns one command line into one operation on a hive and gives the result back as an exit status.
// Run first consumes leading --hive options, then checks the command and its argument count, and
// CheckTarget fills a Target before List, Get, Set or Delete touches the hive. Results go to
// stdout, while problems and notes go to stderr, so the output of get can be used in a script. The
// chosen hive path is handed on through the process environment, so it must be set before the
// first hive call.
constexpr int kOk = 0;
constexpr int kMissing = 1;  // no such key or value, or the hive failed
constexpr int kUsage = 2;    // bad arguments, key path, name or number

const char kUsageText[] =
    "usage: korvane-reg [--hive PATH] COMMAND ARGUMENTS\n"
    "\n"
    "  list KEY                  every value of the key: name, type, value\n"
    "  get KEY NAME              the value: a text as it is, a number in decimal\n"
    "  set KEY NAME TEXT         store a text value\n"
    "  set-dword KEY NAME NUMBER store a number (decimal, or hexadecimal with 0x)\n"
    "  delete KEY NAME           remove the value\n"
    "\n"
    "KEY is a path below HKEY_LOCAL_MACHINE with backslashes, for example\n"
    "SOFTWARE\\Mirevant\\korvane\\WebServer; a leading HKEY_LOCAL_MACHINE\\ or HKLM\\\n"
    "may be given. Keys and names are compared without regard to case.\n"
    "The hive is PATH, else $KORVANE_REGISTRY, else /etc/korvane/registry.reg.\n"
    "Exit status: 0 done, 1 no such key or value (or the hive failed), 2 usage.\n";

// A null problem leaves out the first line and prints the usage text alone.
int Usage(const char* problem) {
    if (problem) std::fprintf(stderr, "korvane-reg: %s\n", problem);
    std::fputs(kUsageText, stderr);
    return kUsage;
}

// Returns the status it is given, so that a caller can report and leave in one statement.
int Error(int status, const std::string& text) {
    std::fprintf(stderr, "korvane-reg: %s\n", text.c_str());
    return status;
}

// Text as a quoted argument in messages, control bytes shown as \xHH.
std::string Shown(std::string_view text, bool quoted = true) {
    std::string out = quoted ? "'" : "";
    for (char c : text) {
        // The cast makes bytes from 0x80 up compare as large values, so UTF-8 text passes through
        // unchanged; a signed char would be negative and be taken for a control byte. A line feed
        // becomes the four characters \x0A.
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out.push_back(c);
        }
    }
    if (quoted) out += "'";
    return out;
}

// A hive failure: missing keys and values exit 1 as such, others with the
// system's reason.
int HiveError(const std::string& what) {
    // The error code belongs to the hive call that has just failed, so callers come here straight
    // after it, with no other system call between.
    int code = platform::LastError();
    if (code == platform::kErrorFileNotFound) return Error(kMissing, what);
    return Error(kMissing, "cannot use the hive " + platform::HivePath() + ": " + platform::HiveErrorText(code));
}

// Accepts decimal digits, or hexadecimal ones after 0x or 0X, with no sign or blanks. The number
// is written only on success. For example 0x1F is read in base 16 as 1, then 1 * 16 + 15 = 31.
bool ParseNumber(std::string_view text, uint32_t& number) {
    int base = 10;
    // The size must exceed 2, so a bare "0x" stays in base 10 and is refused at its x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (!(base == 16 ? IsHexDigit(c) : IsAsciiDigit(c))) return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(HexDigitValue(c));
        // Checking after each digit keeps the 64-bit value from wrapping however long the text is:
        // before a step it is at most 4294967295, and that times 16 plus 15 still fits.
        if (value > UINT32_MAX) return false;
    }
    number = static_cast<uint32_t>(value);
    return true;
}


// A type without a name here is shown by its number, for example "type 5".
std::string TypeName(uint32_t type) {
    switch (type) {
    case platform::kHiveTypeNone: return "REG_NONE";
    case platform::kHiveTypeText: return "REG_SZ";
    case 2: return "REG_EXPAND_SZ";
    case platform::kHiveTypeBinary: return "REG_BINARY";
    case platform::kHiveTypeNumber: return "REG_DWORD";
    case 7: return "REG_MULTI_SZ";
    case 11: return "REG_QWORD";
    }
    return "type " + std::to_string(type);
}

std::string HexBytes(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char hex[4];
        // Without the cast a negative char would be sign-extended and print as more than two
        // digits.
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
        if (i > 0) out.push_back(',');
        out += hex;
    }
    return out;
}

// What get prints: a text without its terminating NUL, a number in
// decimal, any other value as its hex bytes.
std::string ValueText(const platform::HiveValue& value) {
    if (value.type == platform::kHiveTypeText || value.type == 2) {
        std::string text = value.bytes;
        // Just one NUL is dropped, and a text stored without one is left whole.
        if (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }
    // A number whose size is not 4 bytes falls through to the hex form, so its real contents stay
    // visible.
    if (value.type == platform::kHiveTypeNumber && value.bytes.size() == 4)
        return std::to_string(DwordOfBytes(value.bytes));
    return HexBytes(value.bytes);
}

struct Target {
    std::string key;
    std::string name;
};

// The key (root prefix removed) and name, or a usage error.
int CheckTarget(const std::string& key, const std::string* name, Target& target) {
    // The copy lets target own its key. Messages here show the key as typed, while later ones show
    // it without the root.
    target.key = std::string(platform::StripHiveRoot(key));
    if (!platform::IsValidHiveKey(target.key)) {
        return Error(kUsage, "bad key path " + Shown(key) +
                                 ": give a path like SOFTWARE\\Mirevant\\korvane\\WebServer, "
                                 "without empty parts or a backslash at either end");
    }
    if (name) {
        if (!platform::IsValidHiveName(*name)) return Error(kUsage, "bad value name " + Shown(*name));
        target.name = *name;
    }
    return kOk;
}

int List(const Target& target) {
    std::vector<platform::HiveValue> values;
    if (!platform::HiveListKey(target.key, values)) return HiveError("no key " + Shown(target.key));
    for (const platform::HiveValue& value : values) {
        // Control bytes are escaped in names and values, so a tab or line feed inside one cannot
        // break the row of three columns.
        std::printf("%s\t%s\t%s\n", value.name.empty() ? "(default)" : Shown(value.name, false).c_str(),
                    TypeName(value.type).c_str(), Shown(ValueText(value), false).c_str());
    }
    return kOk;
}

int Get(const Target& target) {
    platform::HiveValue value;
    if (!platform::HiveQueryValue(target.key, target.name, value)) {
        return HiveError("no value " + Shown(target.name) + " under " + Shown(target.key));
    }
    std::string text = ValueText(value);
    // Written by length and unescaped, so a NUL inside the text does not cut it short.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return kOk;
}

struct Number {
    std::string_view subkey;
    std::string_view name;
    bool flag;
};

// The number or flag the server reads at the target: the numbers and flags
// of an instance, by the last part of the key and the name; null for others.
const Number* NumberAt(const Target& target) {
    // Static storage keeps the returned pointer valid after the call.
    static constexpr Number kNumbers[] = {{"WebServer", "LogLevel", false},
                                          {"WebServer", "RunAsService", true},
                                          {"WebServer", "LocalAuth", true},
                                          {"General", "MaxLogFileSize", false}};
    constexpr std::string_view kInstances = "SOFTWARE\\Mirevant\\";
    const std::string_view key = target.key;
    // The key must go on beyond the prefix. What lies between the prefix and the last part is not
    // looked at.
    if (key.size() <= kInstances.size() || !platform::SameHiveName(key.substr(0, kInstances.size()), kInstances)) {
        return nullptr;
    }
    const std::string_view subkey = key.substr(key.rfind('\\') + 1);
    for (const Number& number : kNumbers) {
        if (platform::SameHiveName(subkey, number.subkey) && platform::SameHiveName(target.name, number.name)) {
            return &number;
        }
    }
    return nullptr;
}

// A text where the server reads a number is stored all the same; the note
// says what the server will make of it.
void NoteTextForNumber(const Target& target, const std::string& bytes) {
    const Number* number = NumberAt(target);
    if (number == nullptr) return;
    std::string reading;
    // The size includes the terminating NUL: "123" makes 4 bytes and is read as a number, "1234"
    // makes 5 and is too long.
    if (bytes.size() > 4) {
        reading = "more than the 4 a number has, so the server replaces it by its default";
    } else {
        const uint32_t read = DwordOfBytes(bytes);
        reading = "which the server reads as the number " + std::to_string(read);
        if (number->flag) reading += read != 0 ? " (the flag is on)" : " (the flag is off)";
    }
    std::fprintf(stderr,
                 "korvane-reg: note: the server reads %s as a number; this text is stored as %zu bytes, %s. "
                 "Use set-dword to store a number.\n",
                 Shown(target.name).c_str(), bytes.size(), reading.c_str());
}

int Set(const Target& target, uint32_t type, const std::string& bytes) {
    if (!platform::HiveSetValue(target.key, target.name, type, bytes)) return HiveError("cannot set the value");
    return kOk;
}

int Delete(const Target& target) {
    if (!platform::HiveDeleteValue(target.key, target.name)) {
        return HiveError("no value " + Shown(target.name) + " under " + Shown(target.key));
    }
    return kOk;
}

int Run(std::vector<std::string> args) {
    // Options are taken only before the command, in either spelling, and may repeat. Anything else
    // starting with --hive, such as --hivex or a lone --hive, is a usage error.
    while (!args.empty() && args[0].rfind("--hive", 0) == 0) {
        std::string path;
        if (args[0] == "--hive" && args.size() >= 2) {
            path = args[1];
            args.erase(args.begin(), args.begin() + 2);
        } else if (args[0].rfind("--hive=", 0) == 0) {
            path = args[0].substr(7);
            args.erase(args.begin());
        } else {
            return Usage("--hive needs a path");
        }
        if (path.empty()) return Usage("--hive needs a path");
        platform::EnvironmentSet("KORVANE_REGISTRY", path);
    }
    if (args.empty()) return Usage("no command given");
    const std::string command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsageText, stdout);
        return kOk;
    }
    struct Shape {
        const char* name;
        size_t arguments;
    };
    const Shape shapes[] = {{"list", 1}, {"get", 2}, {"set", 3}, {"set-dword", 3}, {"delete", 2}};
    const Shape* shape = nullptr;
    for (const Shape& s : shapes) {
        if (command == s.name) shape = &s;
    }
    if (!shape) return Usage(("unknown command " + Shown(command)).c_str());
    // The exact count is what makes the later args[1] and args[3] valid; list alone has no name,
    // so CheckTarget gets null for it.
    if (args.size() - 1 != shape->arguments) {
        return Usage((command + " takes " + std::to_string(shape->arguments) + " argument(s)").c_str());
    }
    Target target;
    if (int status = CheckTarget(args[1], args.size() > 2 ? &args[2] : nullptr, target)) return status;
    if (command == "list") return List(target);
    if (command == "get") return Get(target);
    if (command == "delete") return Delete(target);
    if (command == "set") {
        // The note comes before the write and does not prevent it. The added NUL is part of the
        // stored bytes, so both calls get the same text.
        NoteTextForNumber(target, args[3] + '\0');
        return Set(target, platform::kHiveTypeText, args[3] + '\0');
    }
    uint32_t number = 0;
    if (!ParseNumber(args[3], number)) {
        return Error(kUsage, "bad number " + Shown(args[3]) + ": give 0 to 4294967295, or 0x0 to 0xffffffff");
    }
    std::string bytes(4, '\0');
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
    for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((number >> (8 * i)) & 0xff);
    return Set(target, platform::kHiveTypeNumber, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    // Skips the program name, so args[0] is the first real argument.
    return Run(std::vector<std::string>(argv + 1, argv + argc));
}
