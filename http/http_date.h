#pragma once
// The date texts of the responses (RFC 1123 form, always 29 characters such
// as "Sun, 06 Nov 1994 08:49:37 GMT") and the lenient If-Modified-Since
// parser. Stateless; safe on any thread.
#include <cstdint>
#include <ctime>
#include <string>

// The Date header text of a time in seconds since 1970 (UTC).
std::string FormatDateHeader(time_t time);

// The Last-Modified text of a file time (100 ns units since 1601-01-01 UTC);
// the fraction of the second is dropped.
std::string FormatLastModified(uint64_t fileTime);

// Seconds since 1970 of an If-Modified-Since text, corrected by its zone;
// 0 when the text is not a usable date (outside 1 .. 2^31 - 1 seconds
// before the zone correction, or at or before 1970 after it).
uint32_t ParseHttpDate(const char* text);

// The file time of a POSIX modification time (st_mtim: seconds and
// nanoseconds since 1970).
uint64_t FileTimeFromUnixTime(int64_t seconds, int64_t nanoseconds);
