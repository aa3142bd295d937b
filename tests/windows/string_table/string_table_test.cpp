// The message tables as string resources, under Wine: each language's
// STRINGTABLE gives back exactly the UTF-8 text of every entry of its
// table, and nothing else; LoadStringW picks the table of the process's
// user-interface language.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <set>
#include <string>

#include "log/message_table.h"
#include "tricky_messages.h"

namespace {

constexpr LANGID kTrickyLanguage = 0x0809;  // English (United Kingdom): the tricky texts only

std::string Utf8(const WCHAR* text, int length) {
    if (length == 0) return {};
    int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return "<not convertible: error " + std::to_string(GetLastError()) + ">";
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, result.data(), size, nullptr, nullptr);
    return result;
}

// The strings of resource block `block` (ids (block - 1) * 16 ...) in
// exactly `language`: sixteen counted UTF-16 strings, empty ones absent.
// False when the language has no such block.
bool ReadBlock(LANGID language, int block, std::wstring (&strings)[16]) {
    HRSRC found = FindResourceExW(nullptr, reinterpret_cast<LPCWSTR>(RT_STRING), MAKEINTRESOURCEW(block), language);
    if (found == nullptr) return false;
    const auto* p = static_cast<const WCHAR*>(LockResource(LoadResource(nullptr, found)));
    const WCHAR* end = p + SizeofResource(nullptr, found) / sizeof(WCHAR);
    for (std::wstring& s : strings) {
        if (p >= end || p + 1 + *p > end) return false;
        s.assign(p + 1, *p);
        p += 1 + *p;
    }
    return true;
}

// The UTF-8 text of string id in exactly `language`, as the server would
// load it; empty when that language has none.
std::string LoadStringIn(LANGID language, int id) {
    std::wstring strings[16];
    if (!ReadBlock(language, id / 16 + 1, strings)) return {};
    const std::wstring& s = strings[id % 16];
    return Utf8(s.data(), static_cast<int>(s.size()));
}

struct Table {
    const char* name;
    const MessageTable* table;
    LANGID language;
};

const Table kTables[] = {
    {"English", &kMessagesEnglish, 0x0409},
    {"Chinese Traditional", &kMessagesTraditional, 0x0404},
    {"Chinese Simplified", &kMessagesSimplified, 0x0804},
    {"quotes, backslashes and other tricky texts", &kMessagesTricky, kTrickyLanguage},
};

TEST(StringTable, EachLanguageGivesBackEveryEntryOfItsTableExactly) {
    for (const Table& t : kTables) {
        SCOPED_TRACE(t.name);
        ASSERT_GT(t.table->count, 0);
        for (int i = 0; i < t.table->count; ++i) {
            const MessageEntry& entry = t.table->entries[i];
            SCOPED_TRACE(entry.id);
            EXPECT_EQ(LoadStringIn(t.language, entry.id), entry.text);
        }
    }
}

TEST(StringTable, EachLanguageHoldsNoOtherString) {
    for (const Table& t : kTables) {
        SCOPED_TRACE(t.name);
        std::set<int> expected;
        for (int i = 0; i < t.table->count; ++i) expected.insert(t.table->entries[i].id);
        std::set<int> present;
        for (int block = 1; block <= 4096; ++block) {
            std::wstring strings[16];
            if (!ReadBlock(t.language, block, strings)) continue;
            for (int slot = 0; slot < 16; ++slot) {
                if (!strings[slot].empty()) present.insert((block - 1) * 16 + slot);
            }
        }
        EXPECT_EQ(present, expected);
    }
}

// The table of a user-interface language that has its own, else null.
const MessageTable* TableOf(LANGID language) {
    for (const Table& t : kTables) {
        if (t.language == language && t.language != kTrickyLanguage) return t.table;
    }
    return nullptr;
}

TEST(StringTable, LoadStringFollowsTheUserInterfaceLanguage) {
    // ctest runs this under several locales (Wine takes the language from
    // LC_ALL) and says which language that must give.
    LANGID language = GetUserDefaultUILanguage();
    if (const char* expected = std::getenv("KORVANE_EXPECTED_UI_LANGUAGE")) {
        ASSERT_EQ(language, static_cast<LANGID>(std::strtoul(expected, nullptr, 16)))
            << "is the locale of LC_ALL generated (LOCPATH)?";
    }
    const MessageTable* table = TableOf(language);
    if (table == nullptr) GTEST_SKIP() << "no table of its own for language " << language;
    for (int i = 0; i < table->count; ++i) {
        const MessageEntry& entry = table->entries[i];
        SCOPED_TRACE(entry.id);
        WCHAR buffer[1024];
        int length = LoadStringW(nullptr, static_cast<UINT>(entry.id), buffer, 1024);
        EXPECT_EQ(Utf8(buffer, length), entry.text);
    }
}

}  // namespace
