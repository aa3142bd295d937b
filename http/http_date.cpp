#include "http/http_date.h"

#include <cstring>

#include "base/ascii.h"
#include "base/decimal_text.h"

namespace {

// Day names (0 = Sunday) then month names (1 = January at index 7).
const char* const kNames[19] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat",
                                "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Month words as the parser compares them: three capitals and a zero byte,
// one 32-bit word each.
const char kMonthWords[12][4] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

struct ZoneName {
    const char* name;
    int offset;  // +-HHMM
};
const ZoneName kZones[] = {{"EDT", -400}, {"EST", -500}, {"CDT", -500}, {"CST", -600},
                           {"MDT", -600}, {"MST", -700}, {"PDT", -700}, {"PST", -800}};

constexpr int64_t kSecondsPerDay = 86400;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeEpochOffset = 11644473600LL;
constexpr int64_t kFileTimeUnitsPerSecond = 10000000LL;
constexpr int64_t kMaxParsedTime = 0x7FFFFFFFLL;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12). Linear
// in day, so a day past the month's end runs into the next month.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct CivilTime {
    int64_t year;
    int month;  // 1..12
    int day;
    int weekday;  // 0 = Sunday
    int hour;
    int minute;
    int second;
};

// Broken-down UTC of seconds since 1970; any value, negative included.
CivilTime CivilFromSeconds(int64_t seconds) {
    int64_t days = seconds / kSecondsPerDay;
    int64_t rest = seconds % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    CivilTime t{};
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    // 1970-01-01 was a Thursday.
    t.weekday = static_cast<int>(((days % 7) + 11) % 7);

    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    t.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = yearOfEra + era * 400 + (t.month <= 2);
    return t;
}

void WriteName(char*& out, const char* name) {
    for (int i = 0; i < 3; ++i) *out++ = name[i];
}

std::string FormatCivil(const CivilTime& t) {
    // "%s, %02d %s %04lld %02d:%02d:%02d GMT"
    char text[64];
    char* out = text;
    WriteName(out, kNames[t.weekday]);
    *out++ = ',';
    *out++ = ' ';
    out = WriteDecimal(out, t.day, 2);
    *out++ = ' ';
    WriteName(out, kNames[6 + t.month]);
    *out++ = ' ';
    out = WriteDecimal(out, t.year, 4);
    *out++ = ' ';
    out = WriteDecimal(out, t.hour, 2);
    *out++ = ':';
    out = WriteDecimal(out, t.minute, 2);
    *out++ = ':';
    out = WriteDecimal(out, t.second, 2);
    for (const char* zone = " GMT"; *zone != '\0'; ++zone) *out++ = *zone;
    return std::string(text, static_cast<size_t>(out - text));
}

// The scanning cursor of the date parser.
class DateScanner {
public:
    explicit DateScanner(const char* text) : p(reinterpret_cast<const unsigned char*>(text)) {}

    // Skips non-digits, then reads a run of digits; 0 at the end of the
    // text. Saturates instead of overflowing: such a value fails every
    // range check anyway.
    int64_t NextNumber() {
        while (*p && !IsAsciiDigit(static_cast<char>(*p))) ++p;
        int64_t value = 0;
        for (; IsAsciiDigit(static_cast<char>(*p)); ++p) {
            if (value < 1000000000LL) value = value * 10 + (*p - '0');
        }
        return value;
    }

    // Skips bytes of 32 or less, takes the following run of bytes above 32,
    // keeps its first maxLength bytes and steps over the rest.
    std::string NextWord(size_t maxLength) {
        while (*p && *p <= 32) ++p;
        std::string word;
        for (; *p > 32; ++p) {
            if (word.size() < maxLength) word.push_back(static_cast<char>(*p));
        }
        return word;
    }

private:
    const unsigned char* p;
};

// A word read as a signed decimal number: optional sign, digits, stop at
// the first other character (the word holds no white space).
int ZoneNumber(const std::string& word) {
    size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
    int value = 0;
    for (; i < word.size() && IsAsciiDigit(word[i]); ++i) value = value * 10 + (word[i] - '0');
    return negative ? -value : value;
}

int ZoneOffset(const std::string& word) {
    int offset = ZoneNumber(word);
    if (offset != 0) return offset;
    for (const ZoneName& zone : kZones) {
        if (EqualsIgnoringCase(word, zone.name)) return zone.offset;
    }
    return 0;
}

// Index 0..11 of a month word, or -1.
int MonthIndex(const std::string& word) {
    if (word.size() != 3) return -1;
    char key[4] = {0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) key[i] = static_cast<char>(word[i] & ~0x20);
    uint32_t keyWord;
    std::memcpy(&keyWord, key, 4);
    for (int m = 0; m < 12; ++m) {
        uint32_t monthWord;
        std::memcpy(&monthWord, kMonthWords[m], 4);
        if (monthWord == keyWord) return m;
    }
    return -1;
}

}  // namespace

std::string FormatDateHeader(time_t time) { return FormatCivil(CivilFromSeconds(static_cast<int64_t>(time))); }

std::string FormatLastModified(uint64_t fileTime) {
    const int64_t seconds = static_cast<int64_t>(fileTime / kFileTimeUnitsPerSecond) - kFileTimeEpochOffset;
    return FormatCivil(CivilFromSeconds(seconds));
}

uint64_t FileTimeFromUnixTime(int64_t seconds, int64_t nanoseconds) {
    return static_cast<uint64_t>((seconds + kFileTimeEpochOffset) * kFileTimeUnitsPerSecond + nanoseconds / 100);
}

uint32_t ParseHttpDate(const char* text) {
    if (text == nullptr) return 0;
    DateScanner scan(text);

    const int64_t day = scan.NextNumber();
    if (day < 1 || day > 31) return 0;
    const std::string monthWord = scan.NextWord(3);

    int64_t year = scan.NextNumber();
    if (year < 50) year += 100;
    if (year > 1900) year -= 1900;
    if (year < 70 || year > 138) return 0;

    const int64_t hour = scan.NextNumber();
    if (hour > 23) return 0;
    const int64_t minute = scan.NextNumber();
    if (minute > 59) return 0;
    const int64_t second = scan.NextNumber();
    if (second > 59) return 0;

    const int offset = ZoneOffset(scan.NextWord(8));

    const int month = MonthIndex(monthWord);
    if (month < 0) return 0;

    int64_t result = DaysFromCivil(1900 + year, month + 1, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    if (result < 1 || result > kMaxParsedTime) return 0;

    // +-HHMM; division and remainder truncate toward zero. A zone word of
    // eight digits would overflow an int here; the sum is 64 bits wide.
    result -= (60 * static_cast<int64_t>(offset / 100) + offset % 100) * 60;
    // A zone that carries the time to 1970 or before would wrap the unsigned
    // result into a date far in the future.
    if (result < 1) return 0;
    return static_cast<uint32_t>(result);
}
