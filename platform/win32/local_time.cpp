// Local time by the system's time-zone setting, with the rules of the year
// in question. Not the C runtime's localtime: that one follows a TZ
// variable when one is set (a shell of Unix tools sets it, in a form the
// runtime misreads), while a Windows program keeps the system's zone.
#include "platform/local_time.h"

#include <winsock2.h>
#include <windows.h>

#include <time.h>

namespace platform {

namespace {

// 100 ns steps between 1601-01-01 and 1970-01-01.
constexpr long long kUnixEpochAsFileTime = 116444736000000000LL;
constexpr long long kFileTimePerSecond = 10000000LL;

long long FileTimeOf(const SYSTEMTIME& time) {
    FILETIME file{};
    if (!::SystemTimeToFileTime(&time, &file)) return 0;
    return static_cast<long long>((static_cast<unsigned long long>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
}

int DayOfYear(const SYSTEMTIME& time) {
    static const int kBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int year = time.wYear;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return kBeforeMonth[time.wMonth - 1] + time.wDay - 1 + (leap && time.wMonth > 2 ? 1 : 0);
}

}  // namespace

ZonedTime LocalTimeOf(std::time_t t) {
    ZonedTime local;
    const long long utcFile = static_cast<long long>(t) * kFileTimePerSecond + kUnixEpochAsFileTime;
    FILETIME file{static_cast<DWORD>(utcFile), static_cast<DWORD>(static_cast<unsigned long long>(utcFile) >> 32)};
    SYSTEMTIME utc{}, zoned{};
    // The zone's rules for the year in question (daylight-saving dates
    // have moved over the years); the current zone when the argument is null.
    TIME_ZONE_INFORMATION zone{};
    const DWORD error = ::GetLastError();
    const bool known = t >= 0 && ::FileTimeToSystemTime(&file, &utc) &&
                       ::GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone) &&
                       ::SystemTimeToTzSpecificLocalTime(&zone, &utc, &zoned);
    ::SetLastError(error);
    if (!known) {
        // Before 1970 or beyond what the system converts: UTC, which is at least a time.
        gmtime_s(&local.fields, &t);
        return local;
    }
    local.fields.tm_year = zoned.wYear - 1900;
    local.fields.tm_mon = zoned.wMonth - 1;
    local.fields.tm_mday = zoned.wDay;
    local.fields.tm_hour = zoned.wHour;
    local.fields.tm_min = zoned.wMinute;
    local.fields.tm_sec = zoned.wSecond;
    local.fields.tm_wday = zoned.wDayOfWeek;
    local.fields.tm_yday = DayOfYear(zoned);
    local.eastOfUtcSeconds = static_cast<long>((FileTimeOf(zoned) - utcFile) / kFileTimePerSecond);
    // Bias counts minutes west of UTC.
    local.fields.tm_isdst = local.eastOfUtcSeconds != -(zone.Bias + zone.StandardBias) * 60L ? 1 : 0;
    return local;
}

}  // namespace platform
