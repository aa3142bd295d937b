// What the fuzz targets found, kept as tests: each case is the smallest
// input that showed the fault.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "http/http_date.h"
#include "support/test_site.h"

namespace {

// A zone word of eight digits overflowed the zone correction; the date
// came out decades in the future, so every file looked unmodified.
TEST(FuzzFindings, ZoneBeyondAnyRealOffsetGivesNoDate) {
    EXPECT_EQ(ParseHttpDate("Mon, 01 Jan 2024 10:00:00 81602701"), 0u);
    // 10:00 at -0800 is 18:00 UTC.
    EXPECT_EQ(ParseHttpDate("Mon, 01 Jan 2024 10:00:00 -0800"), 1704132000u);
}

// A hand-edited hive whose WebServer key holds the given lines after the
// values the site wrote.
class HiveRewrite : public testing::Test {
protected:
    void AppendToWebServerKey(const std::string& lines) {
        site.SetString("WebServer", "Bindings", "127.0.0.1:1");
        std::ofstream(site.hivePath, std::ios::app | std::ios::binary) << lines;
    }
    bool Read(const std::string& name, std::string& value) { return site.GetString("WebServer", name, value); }

    TestSite site;
};

// A value the server adds after a line that ends in a backslash must be
// there when it reads it back.
TEST_F(HiveRewrite, ValueAddedAfterADanglingContinuationIsKept) {
    AppendToWebServerKey("\"M\"=hex:01,\\\n");
    site.SetString("WebServer", "Added", "yes");
    std::string value;
    EXPECT_TRUE(Read("Added", value)) << ReadFileText(site.hivePath);
    EXPECT_EQ(value, "yes");
}

// A value that stood after a broken continuation and a blank line survives
// the rewrite that drops the blank line.
TEST_F(HiveRewrite, ValueAfterABrokenContinuationSurvivesARewrite) {
    AppendToWebServerKey("\"M\"=hex(7):61,00,\\\n  \n\"E\"=\"x\"\n");
    std::string before;
    ASSERT_TRUE(Read("E", before));
    site.SetString("WebServer", "Other", "1");
    std::string after;
    EXPECT_TRUE(Read("E", after)) << ReadFileText(site.hivePath);
    EXPECT_EQ(after, before);
}

// A line the hive does not understand (here one with a stray CR before its
// CR LF) means the same after a rewrite as before it.
TEST_F(HiveRewrite, LineWithAStrayCarriageReturnKeepsItsMeaning) {
    AppendToWebServerKey("\"X\"=\"1\"\r\r\n");
    std::string value;
    const bool before = Read("X", value);
    site.SetString("WebServer", "Other", "1");
    const bool after = Read("X", value);
    EXPECT_EQ(after, before) << ReadFileText(site.hivePath);
}

}  // namespace
