#include "log/log.h"

#include <cstdarg>
#include <cstring>

#include "log/message_table.h"

int processLogLevel = 2;

std::atomic<uint32_t> ConnectionSerial{0};

void LogMessage(LogSink* sink, int level, MessageId id, ...) {
    if (level < processLogLevel) return;
    if (sink == nullptr) return;
    // The table's text goes through a 256-byte buffer, as it always has;
    // no entry of the table is longer.
    char text[256];
    std::strncpy(text, LoadMessageText(id), sizeof text - 1);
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

std::string EscapeLogText(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}
