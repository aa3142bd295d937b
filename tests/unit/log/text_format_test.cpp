// Texts made for every request without printf: each must equal what the
// C library's formatting gives for the same values.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <climits>
#include <cstdio>
#include <string>

#include "base/decimal_text.h"
#include "log/classic_time.h"
#include "platform/socket.h"

namespace {

// WriteDecimal hands back the position behind the last character it wrote, so the length comes
// from the pointer difference and no terminating NUL is needed.
std::string Decimal(long long value, int width) {
    char text[32];
    return std::string(text, static_cast<size_t>(WriteDecimal(text, value, width) - text));
}

std::string Printf(long long value, int width) {
    char text[32];
    // The width given for the star counts the sign too: -1 at width 4 is "-001", while 10000 at
    // width 4 keeps all five digits.
    std::snprintf(text, sizeof text, "%0*lld", width, value);
    return text;
}

TEST(TextFormat, DecimalsAsPrintfWritesThem) {
    // The values sit on both sides of each step in the number of digits, and LLONG_MIN has a
    // magnitude that a long long cannot hold.
    const long long values[] = {0, 1, 7, 9, 10, 59, 99, 100, 999, 1000, 1969, 2038, 9999, 10000, 123456789,
                                -1, -9, -10, -99, -100, -1000, LLONG_MAX, LLONG_MIN};
    for (long long value : values) {
        for (int width : {1, 2, 4}) EXPECT_EQ(Decimal(value, width), Printf(value, width)) << value << " " << width;
    }
}

TEST(TextFormat, DottedAddressesAsTheLibraryWritesThem) {
    const unsigned octets[] = {0, 1, 9, 10, 42, 99, 100, 199, 200, 255};
    for (unsigned a : octets) {
        for (unsigned b : octets) {
            const uint32_t address = htonl((a << 24) | (b << 16) | (b << 8) | a);
            char expected[INET_ADDRSTRLEN];
            ASSERT_NE(inet_ntop(AF_INET, &address, expected, sizeof expected), nullptr);
            EXPECT_EQ(platform::FormatIPv4(address), expected);
        }
    }
}

TEST(TextFormat, ClassicTimeAsStrftimeInTheCLocale) {
    // The step of 53 days, one hour and seven seconds shifts weekday, month, hour and second
    // together, and the range covers times before the epoch as well.
    for (time_t t = -2208988800LL; t < 4102444800LL; t += 86400LL * 53 + 3607) {
        struct tm fields {};
        gmtime_r(&t, &fields);
        char ours[64];
        char theirs[64];
        const char* format = "[%a %Y-%m-%d %H:%M:%S] %d/%b/%Y:%H:%M:%S %%";
        FormatClassicTime(ours, sizeof ours, format, fields);
        strftime(theirs, sizeof theirs, format, &fields);
        ASSERT_STREQ(ours, theirs) << t;
    }
}

}  // namespace
