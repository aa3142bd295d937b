// The size protocol by which server variables reach an extension.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "http/header_list.h"
#include "http/isapi/control_block.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"

namespace {

// One call of CopyVariable: the size passed in, and what it must return and store back. sizeAfter
// counts the terminating NUL, so the 14 characters of "Korvane/2.0.6a" give 15 whether or not the
// copy succeeds.
struct CopyCase {
    std::string text;
    DWORD capacity;
    BOOL result;
    DWORD sizeAfter;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << '"' << c.text << "\" in " << c.capacity; }

class CopyVariableCase : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyVariableCase, FollowsTheSizeProtocol) {
    const CopyCase& c = GetParam();
    char buffer[64];
    // The filler makes stray writes visible: after a success the byte behind the NUL must still be
    // '#', and after a failure the entire buffer must be.
    std::memset(buffer, '#', sizeof buffer);
    DWORD size = c.capacity;
    // Cleared first so that an error code left by an earlier case cannot satisfy the check below.
    platform::LastErrorSet(0);

    EXPECT_EQ(CopyVariable(c.text, buffer, &size), c.result);
    EXPECT_EQ(size, c.sizeAfter);
    if (c.result) {
        EXPECT_EQ(std::string(buffer), c.text);
        EXPECT_EQ(buffer[c.text.size()], '\0');
        // With 14 characters the NUL is at index 14 and this looks at index 15, so texts must stay
        // at least two bytes shorter than the buffer.
        EXPECT_EQ(buffer[c.text.size() + 1], '#') << "wrote past the terminating NUL";
    } else {
        EXPECT_EQ(platform::LastError(), platform::kErrorInsufficientBuffer);
        for (char byte : buffer) ASSERT_EQ(byte, '#') << "buffer touched on failure";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CopyVariableCase,
                         testing::Values(CopyCase{"Korvane/2.0.6a", 5, FALSE, 15},
                                         CopyCase{"Korvane/2.0.6a", 0, FALSE, 15},
                                         CopyCase{"Korvane/2.0.6a", 14, FALSE, 15},
                                         CopyCase{"Korvane/2.0.6a", 15, TRUE, 15},
                                         CopyCase{"Korvane/2.0.6a", 64, TRUE, 15},
                                         CopyCase{"", 1, TRUE, 1},
                                         CopyCase{"", 0, FALSE, 1}),
                         [](const testing::TestParamInfo<CopyCase>& info) {
                             // Test names must be unique and made of letters, digits and
                             // underscores, so the name uses the two sizes, as in
                             // length14_capacity5, and not the text.
                             return "length" + std::to_string(info.param.text.size()) + "_capacity" +
                                    std::to_string(info.param.capacity);
                         });

TEST(CopyVariable, ANullBufferHasNoRoomWhateverTheSize) {
    DWORD size = 100;
    EXPECT_FALSE(CopyVariable("value", nullptr, &size));
    // The needed size replaces the claimed 100: five characters plus the NUL.
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(platform::LastError(), platform::kErrorInsufficientBuffer);
}

TEST(CopyHeaderValue, FindsTheFirstHeaderIgnoringCase) {
    HeaderList headers;
    headers.Append("Accept-Language", "de-CH");
    headers.Append("accept-language", "fr");
    char buffer[32];
    DWORD size = sizeof buffer;
    EXPECT_TRUE(CopyHeaderValue(headers, "ACCEPT-LANGUAGE", buffer, &size));
    EXPECT_STREQ(buffer, "de-CH");
    EXPECT_EQ(size, 6u);
}

TEST(CopyHeaderValue, AnAbsentHeaderIsNoDataAndLeavesTheSize) {
    HeaderList headers;
    headers.Append("Host", "example.org");
    char buffer[32] = "untouched";
    // An arbitrary size that differs from the buffer's, so any rewrite of it would show.
    DWORD size = 17;
    platform::LastErrorSet(0);
    EXPECT_FALSE(CopyHeaderValue(headers, "Content-Length", buffer, &size));
    EXPECT_EQ(platform::LastError(), platform::kErrorNoData);
    EXPECT_EQ(size, 17u);
    EXPECT_STREQ(buffer, "untouched");
}

}  // namespace
