#include "log/log.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "log/message_table.h"

int processLogLevel = 2;

std::atomic<uint32_t> ConnectionSerial{0};

namespace {

// Which bytes each kind of log field writes as \xHH, one bit per kind.
enum EscapeKind : unsigned char { kEventText = 1, kRequestLine = 2, kUserField = 4 };

constexpr std::array<unsigned char, 256> MakeEscapeTable() {
    std::array<unsigned char, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        // Controls (8-bit ones included, 0x9B opens a terminal sequence).
        if (byte < 0x20 || byte >= 0x7F) table[byte] = kEventText | kRequestLine | kUserField;
    }
    // In the access log every backslash begins an escape, as its readers
    // expect; the event log escapes one only where it could be read as
    // one (see Escape), so that Windows paths stay readable.
    table['\\'] |= kRequestLine | kUserField;
    // The request line stands in double quotes.
    table['"'] |= kRequestLine | kUserField;
    // The user name is one field between blanks, before the bracketed date.
    table[' '] |= kUserField;
    table['['] |= kUserField;
    table[']'] |= kUserField;
    return table;
}

constexpr std::array<unsigned char, 256> kEscapes = MakeEscapeTable();

std::string Escape(const std::string& text, EscapeKind kind) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        unsigned char byte = static_cast<unsigned char>(c);
        // A backslash before an 'x', or at the end where the line may put
        // one behind it, would begin an escape: it is written as one.
        const bool startsEscape = c == '\\' && (i + 1 == text.size() || text[i + 1] == 'x');
        if ((kEscapes[byte] & kind) || startsEscape) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void WriteLogMessage(LogSink* sink, int id, ...) {
    if (sink == nullptr) return;
    // The table's text goes through a 256-byte buffer, as it always has;
    // no entry of the table is longer.
    char text[256];
    std::strncpy(text, LoadMessageText(static_cast<MessageId>(id)), sizeof text - 1);
    text[sizeof text - 1] = '\0';
    va_list args;
    va_start(args, id);
    sink->WriteLine(text, args);
    va_end(args);
}

void LogText(LogSink* sink, int level, const char* format, ...) {
    if (level < processLogLevel) return;
    if (sink == nullptr) return;
    va_list args;
    va_start(args, format);
    sink->WriteLine(format, args);
    va_end(args);
}

int FormatLogText(char* out, int bound, const char* format, va_list args) {
    if (bound <= 0) return 0;
    const int length = std::vsnprintf(out, static_cast<size_t>(bound) + 1, format, args);
    if (length < 0) return 0;
    if (length <= bound) return length;
    // Cut: a "\", "\x" or "\xH" left at the end would read as a different
    // byte, or swallow what a reader puts behind it.
    for (int piece = 1; piece <= 3 && piece <= bound; ++piece) {
        const char* start = out + bound - piece;
        if (start[0] != '\\') continue;
        if (piece >= 2 && start[1] != 'x') continue;
        if (piece == 3 && !IsHexDigit(start[2])) continue;
        return bound - piece;
    }
    return bound;
}

std::string EscapeLogText(const std::string& text) {
    return Escape(text, kEventText);
}

std::string EscapeRequestLine(const std::string& text) {
    return Escape(text, kRequestLine);
}

std::string EscapeUserField(const std::string& text) {
    // A lone dash is what the log writes for "no user".
    if (text == "-") return "\\x2D";
    return Escape(text, kUserField);
}
