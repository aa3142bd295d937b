/*
 * Builds time texts piece by piece from the fields of a tm, with its own English name tables.
 * FormatLogStamp turns a time into local fields through LocalTime and passes them to
 * FormatClassicTime, which sends every piece through one bounded writer.
 */
#include "log/classic_time.h"

#include "base/decimal_text.h"
#include "platform/local_time.h"

namespace {

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* Pick(const char* const* names, int count, int index) {
    return index >= 0 && index < count ? names[index] : "???";
}

}  // namespace

int FormatClassicTime(char* out, int size, const char* format, const struct tm& t) {
    if (size <= 0) return 0;
    int used = 0;
    // Keeps one byte back for the terminator: with size 8 at most 7 characters are stored and the
    // rest is dropped.
    auto put = [&](const char* text) {
        for (; *text != '\0' && used < size - 1; ++text) out[used++] = *text;
    };
    char number[24];
    auto putNumber = [&](long long value, int width) {
        *WriteDecimal(number, value, width) = '\0';
        put(number);
    };
    for (const char* p = format; *p != '\0'; ++p) {
        // A '%' that ends the format is copied as it is; stepping past it would carry p beyond the
        // terminator.
        if (*p != '%' || p[1] == '\0') {
            char one[2] = {*p, '\0'};
            put(one);
            continue;
        }
        ++p;
        switch (*p) {
            case 'a': put(Pick(kDays, 7, t.tm_wday)); break;
            case 'b': put(Pick(kMonths, 12, t.tm_mon)); break;
            case 'd': putNumber(t.tm_mday, 2); break;
            case 'm': putNumber(t.tm_mon + 1LL, 2); break;
            // tm_year counts from 1900, so 124 gives 2024.
            case 'Y': putNumber(t.tm_year + 1900LL, 1); break;
            case 'H': putNumber(t.tm_hour, 2); break;
            case 'M': putNumber(t.tm_min, 2); break;
            case 'S': putNumber(t.tm_sec, 2); break;
            case '%': put("%"); break;
            default: {
                char two[3] = {'%', *p, '\0'};
                put(two);
                break;
            }
        }
    }
    out[used] = '\0';
    return used;
}

int FormatLogStamp(char* out, int size, time_t t) {
    struct tm local = LocalTime(t);
    return FormatClassicTime(out, size, "[%a %Y-%m-%d %H:%M:%S]", local);
}

struct tm LocalTime(time_t t) { return platform::LocalTimeOf(t).fields; }
