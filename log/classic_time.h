#pragma once
// Time texts in the classic locale (English day and month abbreviations),
// whatever locale the process runs in.
#include <ctime>

// Formats t like strftime, for the conversions %a %b %d %m %Y %H %M %S and
// %%; any other character is copied. Returns the length written (the text
// is cut to fit size - 1 bytes and always terminated).
int FormatClassicTime(char* out, int size, const char* format, const struct tm& t);

// The event log's stamp of t in local time, "[Mon 2024-01-01 12:00:00]";
// returns its length.
int FormatLogStamp(char* out, int size, time_t t);

// t as local time (the TZ setting applies).
struct tm LocalTime(time_t t);
