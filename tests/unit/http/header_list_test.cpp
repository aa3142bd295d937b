/*
 * Exercises HeaderList as an ordered sequence of name and value pairs in which a name may occur
 * more than once. Lookups go through Find, which yields an iterator or end(), and through Value,
 * which yields the text directly. Matching covers the whole name, trailing blanks included, and
 * folds only ASCII letters.
 */
#include "http/header_list.h"

#include <gtest/gtest.h>

namespace {

TEST(HeaderList, FindMatchesWholeNamesIgnoringAsciiCaseOnly) {
    HeaderList headers;
    headers.Append("Content-Length", "10");
    headers.Append("X-A ", "1");
    headers.Append("\xC4rger", "2");

    struct Case {
        const char* name;
        const char* value;  // null: no match
    };
    const Case cases[] = {
        {"Content-Length", "10"}, {"content-length", "10"}, {"CONTENT-LENGTH", "10"},
        {"Content-Len", nullptr}, {"Content-Length2", nullptr}, {"X-A", nullptr},
        {"X-A ", "1"},            {"x-a ", "1"},             {"\xE4rger", nullptr},  // no case outside ASCII
        {"\xC4rger", "2"},        {"", nullptr},
    };
    for (const Case& c : cases) {
        auto it = headers.Find(c.name);
        if (c.value == nullptr) {
            EXPECT_EQ(it, headers.end()) << c.name;
            // Value answers an absent name with an empty string, so only Find can tell absence
            // from an empty value.
            EXPECT_EQ(headers.Value(c.name), "") << c.name;
        } else {
            // A fatal check, because the next line dereferences the iterator.
            ASSERT_NE(it, headers.end()) << c.name;
            EXPECT_EQ(it->second, c.value);
            EXPECT_EQ(headers.Value(c.name), c.value);
        }
    }
}

TEST(HeaderList, DuplicatesStayInOrderAndFindReturnsTheFirst) {
    HeaderList headers;
    headers.Append("Cookie", "a=1");
    headers.Append("Host", "h");
    headers.Append("cookie", "b=2");
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers.Find("COOKIE"), headers.begin());
    EXPECT_EQ(headers.Value("Cookie"), "a=1");

    // Removing the first match exposes the later duplicate, which had been hidden behind it.
    headers.Erase(headers.Find("Cookie"));
    EXPECT_EQ(headers.Value("Cookie"), "b=2");
    EXPECT_EQ(headers.Find("cookie")->first, "cookie");  // the name keeps its case

    const HeaderList& view = headers;
    EXPECT_EQ(view.Find("host")->second, "h");

    headers.Clear();
    EXPECT_TRUE(headers.empty());
    EXPECT_EQ(headers.Find("Host"), headers.end());
}

}  // namespace
