#pragma once
// The logging entry points every part of the server uses. A line is written
// only when its level is at least the process log level; the level test
// comes before anything is looked up or formatted.
//
// Levels: 1 detail, 2 information, 3 ready, 4 error, 5 process start and
// end, 6 log-file banners.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "log/log_sink.h"
#include "log/message_id.h"

// Read from LogLevel once at startup, before any worker exists.
extern int processLogLevel;

// Counts connection objects; the first connection is number 1.
extern std::atomic<uint32_t> ConnectionSerial;

// Writes the text of message-table entry id formatted with the printf
// arguments; the caller has made the level test.
void WriteLogMessage(LogSink* sink, int id, ...);

// Message-table entry id formatted with the printf arguments. (A template,
// so that the last named parameter of the variadic call is an int: va_start
// on a parameter of enumeration type is undefined.)
template <typename... Args>
void LogMessage(LogSink* sink, int level, MessageId id, Args... args) {
    if (level < processLogLevel) return;
    WriteLogMessage(sink, id, args...);
}
// A fixed English printf format.
void LogText(LogSink* sink, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Formats the text of one line into out, at most bound bytes of it (out
// has room for bound + 1, the formatter's terminating zero). A text cut at
// the bound ends before an escape that would be cut; returns the length.
int FormatLogText(char* out, int bound, const char* format, va_list args);

// Request-derived text for a log line: bytes below 0x20 and from 0x7F up
// become \xHH, so a request can neither forge lines nor send terminal
// controls (8-bit ones included); so does a backslash before an 'x' or at
// the end, so that every "\x" in a line begins an escape. Other backslashes
// (a Windows path's) stay as they are.
std::string EscapeLogText(const std::string& text);
// The request line for the access log's quoted field: as EscapeLogText,
// every backslash and the double quote too, so the field ends where the
// line says.
std::string EscapeRequestLine(const std::string& text);
// A user name for the access log, kept one field: as the request line, and
// blanks, '[' and ']' too; a lone "-" (the mark for no user) becomes \x2D.
std::string EscapeUserField(const std::string& text);
