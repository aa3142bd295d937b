#include "http/http_date.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

constexpr time_t kExampleTime = 784111777;  // 1994-11-06 08:49:37 UTC
constexpr uint32_t kLastParsable = 0x7FFFFFFF;  // 2038-01-19 03:14:07 UTC

// The C library's rendering of the same instant, as an independent oracle.
std::string LibcDate(time_t t) {
    struct tm tm;
    gmtime_r(&t, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
             months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

TEST(FormatDateHeader, KnownInstants) {
    EXPECT_EQ(FormatDateHeader(kExampleTime), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(FormatDateHeader(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(FormatDateHeader(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(FormatDateHeader(kLastParsable), "Tue, 19 Jan 2038 03:14:07 GMT");
    EXPECT_EQ(FormatDateHeader(4102444800), "Fri, 01 Jan 2100 00:00:00 GMT");
    EXPECT_EQ(FormatDateHeader(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
}

TEST(FormatDateHeader, AgreesWithTheCLibraryAcrossCenturies) {
    // A stride that is not a divisor of a day visits every hour, minute and
    // second field and every day of the week over 1900 .. 2200.
    for (time_t t = -2208988800LL; t < 7258118400LL; t += 86400LL * 37 + 3661) {
        ASSERT_EQ(FormatDateHeader(t), LibcDate(t)) << t;
        ASSERT_EQ(FormatDateHeader(t).size(), 29u);
    }
}

TEST(FormatLastModified, DropsTheFractionOfTheSecond) {
    EXPECT_EQ(FormatLastModified(FileTimeFromUnixTime(kExampleTime, 600000000)), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(FormatLastModified(FileTimeFromUnixTime(kExampleTime, 999999999)), "Sun, 06 Nov 1994 08:49:37 GMT");
    // The file-time epoch and the POSIX epoch in file-time units.
    EXPECT_EQ(FormatLastModified(0), "Mon, 01 Jan 1601 00:00:00 GMT");
    EXPECT_EQ(FileTimeFromUnixTime(0, 0), 116444736000000000ULL);
    EXPECT_EQ(FormatLastModified(116444736000000000ULL), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(FileTimeFromUnixTime(kExampleTime, 1234567), (kExampleTime + 11644473600ULL) * 10000000ULL + 12345);
}

TEST(FormatLastModified, SameTextAsTheDateHeader) {
    for (time_t t = 1; t < 4000000000LL; t += 86400LL * 101 + 7) {
        ASSERT_EQ(FormatLastModified(FileTimeFromUnixTime(t, 0)), FormatDateHeader(t)) << t;
    }
}

struct ParseCase {
    const char* text;
    uint32_t expected;
};

TEST(ParseHttpDate, Table) {
    const ParseCase cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"06 nov 94 08:49:37", 784111777},
        {"6 NOV 1994 8:49:37", 784111777},
        {"Sun, 06 Nov 1994 03:49:37 EST", 784111777},
        {"Sun, 06 Nov 1994 03:49:37 est", 784111777},
        {"Sun, 06 Nov 1994 04:49:37 EDT", 784111777},
        {"Sun, 06 Nov 1994 02:49:37 CST", 784111777},
        {"Sun, 06 Nov 1994 00:49:37 PST", 784111777},
        {"Sun, 06 Nov 1994 09:49:37 +0100", 784111777},
        {"Sun, 06 Nov 1994 10:19:37 +0130", 784111777},
        {"Sun, 06 Nov 1994 07:19:37 -0130", 784111777},
        {"Sun, 06 Nov 1994 08:49:37 UT", 784111777},
        {"Sun, 06 Nov 1994 08:49:37 XYZ", 784111777},
        // "November" is cut to its first three letters.
        {"06 November 1994 08:49:37 GMT", 784111777},
        // A zone word longer than 8 characters is cut and leaves the rest alone.
        {"Sun, 06 Nov 1994 08:49:37 GMTGMTGMTGMT", 784111777},
        // cut to "+0100000": 1000 hours.
        {"Sun, 06 Nov 1994 08:49:37 +0100000000", 784111777 - 1000 * 3600},
        // Two-digit years: below 50 are 20xx.
        {"Sat, 01 Jan 2005 00:00:00 GMT", 1104537600},
        {"01 Jan 05 00:00:00 GMT", 1104537600},
        // The range ends.
        {"Thu, 01 Jan 1970 00:00:01 GMT", 1},
        {"Tue, 19 Jan 2038 03:14:07 GMT", kLastParsable},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Tue, 19 Jan 2038 03:14:08 GMT", 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", 0},
        {"01 Jan 1969 12:00:00 GMT", 0},
        {"01 Jan 69 12:00:00 GMT", 0},
        {"01 Jan 49 12:00:00 GMT", 0},
        {"01 Jan 2039 12:00:00 GMT", 0},
        // Out-of-range fields.
        {"Sun, 32 Nov 1994 08:49:37 GMT", 0},
        {"Sun, 00 Nov 1994 08:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 24:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 08:60:37 GMT", 0},
        {"Sun, 06 Nov 1994 08:49:60 GMT", 0},
        // Forms without a usable month word.
        {"Sunday, 06-Nov-94 08:49:37 GMT", 0},
        {"Sun Nov  6 08:49:37 1994", 0},
        {"06 No 1994 08:49:37 GMT", 0},
        {"06 Xyz 1994 08:49:37 GMT", 0},
        {"", 0},
        {"garbage", 0},
        // A zone that carries the time before 1970 fails rather than wrapping.
        {"Thu, 01 Jan 1970 00:30:00 +0100", 0},
        {"Thu, 01 Jan 1970 01:00:01 +0100", 1},
        // A zone that carries the last parsable second past 2^31 - 1 stays unsigned.
        {"Tue, 19 Jan 2038 03:14:07 EST", kLastParsable + 5u * 3600u},
        // A huge number saturates instead of overflowing into a valid year.
        {"06 Nov 99999999999999999999 08:49:37 GMT", 0},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(ParseHttpDate(c.text), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(ParseHttpDate(nullptr), 0u);
}

TEST(ParseHttpDate, ReadsBackWhatTheFormatterWrites) {
    for (time_t t = 1; t < kLastParsable; t += 86400LL * 13 + 4111) {
        ASSERT_EQ(ParseHttpDate(FormatDateHeader(t).c_str()), static_cast<uint32_t>(t)) << FormatDateHeader(t);
    }
}

}  // namespace
