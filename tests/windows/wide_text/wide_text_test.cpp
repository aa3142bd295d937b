// UTF-8 <-> UTF-16 of the Win32 twin: exact both ways for every character
// (CJK, characters beyond the BMP as surrogate pairs, NUL), refusal of what
// is not UTF-8 or not UTF-16, and U+FFFD in the replacing pair.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/win32/wide_text.h"

namespace {

using namespace std::string_literals;

TEST(WideText, RoundTripsEveryKindOfCharacter) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"", L""},
        {"Korvane.log", L"Korvane.log"},
        {"C:\\Program Files\\Korvane\\", L"C:\\Program Files\\Korvane\\"},
        {"caf\xC3\xA9", L"caf\u00E9"},
        {"\xE6\xAD\xA3\xE5\x9C\xA8\xE5\x88\x9D\xE5\xA7\x8B\xE5\x8C\x96", L"\u6B63\u5728\u521D\u59CB\u5316"},
        {"\xF0\x9F\x98\x80!", L"\xD83D\xDE00!"},  // U+1F600 as a surrogate pair
        {"a\0b"s, L"a\0b"s},                      // NUL is a character like any other
    };
    for (const Case& c : cases) {
        std::wstring wide = L"stale";
        EXPECT_TRUE(platform::WideFromUtf8(c.utf8, wide)) << c.utf8;
        EXPECT_EQ(wide, c.wide) << c.utf8;
        std::string utf8 = "stale";
        EXPECT_TRUE(platform::Utf8FromWide(c.wide, utf8)) << c.utf8;
        EXPECT_EQ(utf8, c.utf8);
        EXPECT_EQ(platform::WideTextOf(c.utf8), c.wide);
        EXPECT_EQ(platform::Utf8TextOf(c.wide), c.utf8);
    }
}

TEST(WideText, RefusesWhatIsNotUtf8) {
    const std::string cases[] = {
        "\xC3(",            // a lead byte without its continuation
        "\xFF",             // never in UTF-8
        "\xC0\xAF",         // an overlong '/': it must not slip past a path check
        "\xED\xA0\x80",     // a surrogate encoded as such
        "ok\x80",           // a stray continuation byte at the end
    };
    for (const std::string& text : cases) {
        std::wstring wide = L"stale";
        ::SetLastError(0);
        EXPECT_FALSE(platform::WideFromUtf8(text, wide));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
        EXPECT_TRUE(wide.empty());
        // The replacing form marks the bad bytes and keeps the rest.
        const std::wstring shown = platform::WideTextOf(text);
        EXPECT_NE(shown.find(L'\uFFFD'), std::wstring::npos);
        EXPECT_EQ(shown.find(L'/'), std::wstring::npos);
    }
    EXPECT_EQ(platform::WideTextOf("ok\x80"), L"ok\uFFFD");
}

TEST(WideText, RefusesALoneSurrogate) {
    for (const std::wstring& wide : {L"\xD800"s, L"a\xDC00z"s, L"\xDE00\xD83D"s}) {
        std::string text = "stale";
        ::SetLastError(0);
        EXPECT_FALSE(platform::Utf8FromWide(wide, text));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
        EXPECT_TRUE(text.empty());
        EXPECT_NE(platform::Utf8TextOf(wide).find("\xEF\xBF\xBD"), std::string::npos);
    }
    EXPECT_EQ(platform::Utf8TextOf(L"a\xDC00z"), "a\xEF\xBF\xBDz");
}

}  // namespace
