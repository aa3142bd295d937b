/*
 * Runs ParseContentLength over small HeaderList objects and checks both its return value and the
 * int it fills in. A table row becomes a fresh list with one header per value, so repeated headers
 * are tested by the same loop as single ones. Repeats pass when their numbers agree, even if
 * spelled "5" and "005", and a single differing or malformed value rejects the whole list.
 */
#include "http/content_length.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    std::vector<std::string> values;  // one Content-Length header each
    bool valid;
    int length;
};

TEST(ParseContentLength, OnlyPlainDecimalNumbersInRange) {
    const Case cases[] = {
        {{"0"}, true, 0},
        {{"5"}, true, 5},
        {{"007"}, true, 7},
        {{"2147483647"}, true, 2147483647},
        {{"12  \t"}, true, 12},
        {{"5", "5"}, true, 5},
        {{"5", "005"}, true, 5},
        {{"2147483648"}, false, 0},
        {{"99999999999999999999"}, false, 0},
        {{"4294967301"}, false, 0},  // would wrap to 5 in 32 bits
        {{"-1"}, false, 0},
        {{"+5"}, false, 0},
        {{"5abc"}, false, 0},
        {{"0x10"}, false, 0},
        {{"5 5"}, false, 0},
        {{"5,5"}, false, 0},
        {{"1e3"}, false, 0},
        {{"abc"}, false, 0},
        {{" "}, false, 0},
        {{""}, false, 0},
        {{"5", "6"}, false, 0},
        {{"5", "x"}, false, 0},
        {{}, false, 0},
    };
    for (const Case& c : cases) {
        HeaderList headers;
        headers.Append("Host", "h");
        // Odd positions use the lowercase name, so {"5", "6"} fails only if both spellings count
        // as the same header.
        for (size_t i = 0; i < c.values.size(); ++i) headers.Append(i % 2 ? "content-length" : "Content-Length", c.values[i]);
        // No row expects -99, so finding it afterwards proves that a rejected list left the output
        // alone.
        int length = -99;
        std::string label;
        for (const std::string& v : c.values) label += "[" + v + "]";
        EXPECT_EQ(ParseContentLength(headers, length), c.valid) << label;
        EXPECT_EQ(length, c.valid ? c.length : -99) << label;
    }
}

TEST(ParseContentLength, OtherHeadersWithSimilarNamesDoNotCount) {
    HeaderList headers;
    headers.Append("Content-Length", "5");
    headers.Append("Content-Length2", "6");
    headers.Append("X-Content-Length", "x");
    int length = 0;
    EXPECT_TRUE(ParseContentLength(headers, length));
    EXPECT_EQ(length, 5);
}

}  // namespace
