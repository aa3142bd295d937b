// The registry below HKEY_LOCAL_MACHINE through the hive calls: values
// written, read, listed and deleted with their types and bytes; text types
// converted between UTF-16 and UTF-8 so that numbers read from a text see
// the same bytes on every platform; a value longer than the first query's
// buffer read whole. Each test works below a key of its own.
#include "platform/hive.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "support/win32_test_support.h"

namespace {

using platform::HiveValue;
using win32_test::Wide;

// Appends one NUL that counts in the size, as the hive calls pass text with its terminator:
// Sz("None") is five bytes.
std::string Sz(const std::string& text) { return text + '\0'; }
// The four bytes of a REG_DWORD, lowest first: 10000 is 0x2710 and gives 10 27 00 00. The last
// shift leaves only eight bits, so it needs no mask.
std::string DwordBytes(uint32_t n) {
    return {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff), static_cast<char>((n >> 16) & 0xff),
            static_cast<char>(n >> 24)};
}

// Gives each test a registry key of its own. Raw and SetRaw use the Win32 calls directly, so that
// a write through the layer is checked against what the registry really stores, and a read through
// it can start from bytes the layer would not write itself.
class WindowsHive : public testing::Test {
protected:
    void SetUp() override {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps two runs at the same time apart. Only the name is made here; the
        // key comes into being with the first write, which the test of missing keys relies on. The
        // name carries no root, because the Win32 calls take HKEY_LOCAL_MACHINE separately.
        key = std::string("SOFTWARE\\Mirevant\\korvane-test-") + test->name() + "-" +
              std::to_string(GetCurrentProcessId());
    }
    // Removes the key with everything below it. The result is ignored, since a test may end
    // without having created the key.
    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, Wide(key).c_str()); }

    // The value as the registry itself holds it.
    bool Raw(const std::string& name, DWORD& type, std::string& data) {
        DWORD size = 0;
        // The first call passes no buffer and only asks for the size in bytes. RRF_NOEXPAND is
        // needed to see a REG_EXPAND_SZ as stored; without it RegGetValueW would replace the
        // variables in it.
        if (RegGetValueW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), Wide(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                         nullptr, &size) != ERROR_SUCCESS) {
            return false;
        }
        data.resize(size);
        // The second call writes the count it really used back to size, and data is cut to that.
        // The comma gives the void resize a true value, and && runs it only after a successful
        // read.
        return RegGetValueW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), Wide(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                            &type, data.data(), &size) == ERROR_SUCCESS &&
               (data.resize(size), true);
    }
    // Creates the key if it is missing and stores the bytes just as given. No NUL is added and
    // nothing is converted, so a test can store text that is not well formed.
    void SetRaw(const std::string& name, DWORD type, const std::string& data) {
        HKEY handle;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &handle, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(handle, Wide(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(handle);
    }
    // The memory of the string as bytes, two per wchar_t on Windows. A NUL is included only when
    // the caller counted it in the length of text.
    static std::string Utf16(const std::wstring& text) {
        return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    }

    std::string key;
};

TEST_F(WindowsHive, TextsAreUtf16InTheRegistryAndKeepTheirNul) {
    const std::string chinese = "\xE6\xAD\xA3\xE5\x9C\xA8 \xC3\xA9";  // 正在 é
    // The key is named in three ways in this test: without a root here, then with
    // HKEY_LOCAL_MACHINE and later with HKLM in front. All must lead to the same key.
    ASSERT_TRUE(platform::HiveSetValue(key, "Bindings", platform::kHiveTypeText, Sz("*:80"))) << platform::LastError();
    ASSERT_TRUE(platform::HiveSetValue("HKEY_LOCAL_MACHINE\\" + key, "Name", platform::kHiveTypeText, Sz(chinese)));
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(Raw("Bindings", type, data));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The length 5 takes in the literal's own NUL, so ten bytes are expected for the five that
    // were written.
    EXPECT_EQ(data, Utf16(std::wstring(L"*:80", 5)));
    ASSERT_TRUE(Raw("Name", type, data));
    EXPECT_EQ(data, Utf16(std::wstring(L"\x6B63\x5728 \xE9", 5)));

    HiveValue value;
    // Written as "Name" and asked for as "name": the lookup ignores case, and the result carries
    // the name as it was asked for, not as it is stored.
    ASSERT_TRUE(platform::HiveQueryValue("HKLM\\" + key, "name", value));
    EXPECT_EQ(value.type, platform::kHiveTypeText);
    EXPECT_EQ(value.bytes, Sz(chinese));
    EXPECT_EQ(value.name, "name");
}

// Numbers are read as up to four bytes of any type, little-endian: a text
// must give the bytes the original host's ANSI call gave, one per character
// and one NUL, whatever the registry stores.
TEST_F(WindowsHive, ShortTextsGiveTheBytesANumberIsReadFrom) {
    struct Case {
        const wchar_t* stored;
        std::string bytes;
    };
    // The lengths are given because a std::string made from a plain literal would stop at the
    // first NUL. "100" with its NUL fills all four bytes, 31 30 30 00, which read as a
    // little-endian number are 0x00303031.
    const Case cases[] = {{L"1", std::string("1\0", 2)},
                          {L"10", std::string("10\0", 3)},
                          {L"100", std::string("100\0", 4)},
                          {L"", std::string("\0", 1)}};
    for (const Case& c : cases) {
        // One more than wcslen stores the NUL too, so the empty text is still two bytes in the
        // registry and one byte when read.
        SetRaw("LogLevel", REG_SZ, Utf16(std::wstring(c.stored, wcslen(c.stored) + 1)));
        HiveValue value;
        ASSERT_TRUE(platform::HiveQueryValue(key, "LogLevel", value));
        EXPECT_EQ(value.type, platform::kHiveTypeText);
        EXPECT_EQ(value.bytes, c.bytes);
    }
    // Two bytes of binary come back as two; the read does not pad them to the four of a number.
    SetRaw("Short", REG_BINARY, std::string("\x01\x02", 2));
    HiveValue value;
    ASSERT_TRUE(platform::HiveQueryValue(key, "Short", value));
    EXPECT_EQ(value.type, platform::kHiveTypeBinary);
    EXPECT_EQ(value.bytes, std::string("\x01\x02", 2));
    // Unlike L"" above, this value has no bytes at all, not even a NUL.
    SetRaw("Empty", REG_SZ, "");
    ASSERT_TRUE(platform::HiveQueryValue(key, "Empty", value));
    EXPECT_EQ(value.bytes, "") << "a text stored without its NUL stays without";
}

TEST_F(WindowsHive, NumbersAndOtherTypesKeepTheirBytes) {
    ASSERT_TRUE(platform::HiveSetValue(key, "MaxLogFileSize", platform::kHiveTypeNumber, DwordBytes(10000)));
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(Raw("MaxLogFileSize", type, data));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(data, DwordBytes(10000));

    // The NUL inside would cut a C string short and 0xff is never valid in UTF-8, so these bytes
    // survive only if binary data is left unconverted.
    const std::string blob("\0\x01\xff", 3);
    ASSERT_TRUE(platform::HiveSetValue(key, "Raw", platform::kHiveTypeBinary, blob));
    SetRaw("Quad", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    // Fifteen characters: twelve for %SystemRoot%, two for \x and the NUL. The variable has to
    // come back unexpanded.
    SetRaw("Expand", REG_EXPAND_SZ, Utf16(std::wstring(L"%SystemRoot%\\x", 15)));
    // Six characters: "a" and "bc", each with its NUL, and one more NUL that ends the list. The
    // NUL the compiler adds to the literal is left out.
    SetRaw("Multi", REG_MULTI_SZ, Utf16(std::wstring(L"a\0bc\0\0", 6)));
    struct Case {
        const char* name;
        uint32_t type;
        std::string bytes;
    };
    const Case cases[] = {{"Raw", REG_BINARY, blob},
                          {"Quad", REG_QWORD, "\x01\x02\x03\x04\x05\x06\x07\x08"},
                          {"Expand", REG_EXPAND_SZ, Sz("%SystemRoot%\\x")},
                          {"Multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HiveValue value;
        ASSERT_TRUE(platform::HiveQueryValue(key, c.name, value));
        EXPECT_EQ(value.type, c.type);
        EXPECT_EQ(value.bytes, c.bytes);
    }
    // Written back through the calls, the registry holds what it held.
    ASSERT_TRUE(platform::HiveSetValue(key, "Multi2", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)));
    ASSERT_TRUE(Raw("Multi2", type, data));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    EXPECT_EQ(data, Utf16(std::wstring(L"a\0bc\0\0", 6)));
}

TEST_F(WindowsHive, AValueLongerThanTheFirstBufferIsReadWhole) {
    // Lengths on both sides of 64 and 128, and one beyond 64 KB. As text each grows by its NUL and
    // doubles in UTF-16: 63 characters take 128 bytes in the registry, 64 take 130.
    for (size_t length : {63u, 64u, 65u, 127u, 128u, 300u, 70000u}) {
        std::string text;
        // Running letters instead of one repeated character, so that a piece lost or read twice at
        // a buffer's edge would show.
        for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
        ASSERT_TRUE(platform::HiveSetValue(key, "Long", platform::kHiveTypeText, Sz(text)));
        HiveValue value;
        ASSERT_TRUE(platform::HiveQueryValue(key, "Long", value)) << length;
        EXPECT_EQ(value.bytes, Sz(text)) << length;
        // A blob has no NUL and is not converted, so it takes exactly length bytes and meets the
        // limits at other lengths than the text does.
        const std::string blob(length, '\x5a');
        ASSERT_TRUE(platform::HiveSetValue(key, "LongBlob", platform::kHiveTypeBinary, blob));
        ASSERT_TRUE(platform::HiveQueryValue(key, "LongBlob", value)) << length;
        EXPECT_EQ(value.bytes, blob) << length;
    }
}

TEST_F(WindowsHive, ValuesAreListedDeletedAndKeepTheCaseFirstWritten) {
    ASSERT_TRUE(platform::HiveSetValue(key, "MaxLogFileSize", platform::kHiveTypeNumber, DwordBytes(1)));
    ASSERT_TRUE(platform::HiveSetValue(key, "LogRotation", platform::kHiveTypeText, Sz("None")));
    // The same value as the first in another case: it replaces the type and the data but leaves
    // the name as first written. That is why four writes give three values.
    ASSERT_TRUE(platform::HiveSetValue(key, "maxlogfilesize", platform::kHiveTypeText, Sz("abc")));
    // The empty name stands for the key's default value, which is listed like the others.
    ASSERT_TRUE(platform::HiveSetValue(key, "", platform::kHiveTypeText, Sz("default")));
    std::vector<HiveValue> values;
    ASSERT_TRUE(platform::HiveListKey(key, values)) << platform::LastError();
    ASSERT_EQ(values.size(), 3u);
    // The registry keeps its own order; compare by name.
    std::vector<HiveValue> expected = {{"", platform::kHiveTypeText, Sz("default")},
                                       {"LogRotation", platform::kHiveTypeText, Sz("None")},
                                       {"MaxLogFileSize", platform::kHiveTypeText, Sz("abc")}};
    auto byName = [](const HiveValue& a, const HiveValue& b) { return a.name < b.name; };
    std::sort(values.begin(), values.end(), byName);
    EXPECT_EQ(values, expected);

    // Deleting ignores case as well; the value was written as "LogRotation".
    ASSERT_TRUE(platform::HiveDeleteValue(key, "LOGROTATION"));
    HiveValue value;
    // Cleared first, so that the code checked below must come from this query and not from an
    // earlier call.
    platform::LastErrorSet(0);
    EXPECT_FALSE(platform::HiveQueryValue(key, "LogRotation", value));
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
    // The vector still holds the three values of the first listing; a size of two shows that a
    // listing replaces what was there.
    ASSERT_TRUE(platform::HiveListKey(key, values));
    EXPECT_EQ(values.size(), 2u);
    EXPECT_FALSE(platform::HiveDeleteValue(key, "LogRotation"));
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
}

TEST_F(WindowsHive, MissingKeysAndValuesAndBadNamesFailWithTheirCodes) {
    HiveValue value;
    std::vector<HiveValue> values;
    platform::LastErrorSet(0);
    // Nothing has been written yet, so the key itself is missing here, not just the value. Both
    // cases give the same code.
    EXPECT_FALSE(platform::HiveQueryValue(key, "Absent", value));
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
    platform::LastErrorSet(0);
    EXPECT_FALSE(platform::HiveListKey(key, values));
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
    platform::LastErrorSet(0);
    EXPECT_FALSE(platform::HiveDeleteValue(key, "Absent"));
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
    HKEY probe;
    // This has to stand before the first SetRaw below, which creates the key.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, KEY_READ, &probe), ERROR_FILE_NOT_FOUND)
        << "neither a read nor a delete creates the key";

    // An empty name, a backslash at the start, at the end and doubled, a control character and a
    // NUL. The key does not exist yet, but the code must be that of a bad argument, not that of a
    // missing key.
    for (const std::string& bad : {std::string(""), std::string("\\SOFTWARE"), key + "\\", key + "\\\\x",
                                  key + "\nx", key + std::string(1, '\0')}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(platform::HiveSetValue(bad, "A", platform::kHiveTypeText, Sz("x")));
        EXPECT_EQ(platform::LastError(), ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(platform::HiveQueryValue(bad, "A", value));
        EXPECT_EQ(platform::LastError(), ERROR_INVALID_PARAMETER);
    }
    // Names of values are held to the same rule on control characters as names of keys.
    EXPECT_FALSE(platform::HiveSetValue(key, "A\nB", platform::kHiveTypeText, Sz("x")));
    EXPECT_EQ(platform::LastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(platform::HiveSetValue(key, "A", platform::kHiveTypeText, Sz("\xff\xfe")));
    EXPECT_EQ(platform::LastError(), ERROR_NO_UNICODE_TRANSLATION) << "text that is no UTF-8";

    // A text of an odd number of bytes, or a lone surrogate, is no UTF-16:
    // it cannot be read as text (the caller uses its default).
    SetRaw("Odd", REG_SZ, std::string("a\0b", 3));
    // Three bytes cannot be split into units of two, which gives a different code from a text that
    // has whole units but cannot be converted.
    EXPECT_FALSE(platform::HiveQueryValue(key, "Odd", value));
    EXPECT_EQ(platform::LastError(), ERROR_INVALID_DATA);
    // Four bytes, so the length is even, but 0xD800 is the first half of a surrogate pair and a
    // NUL follows in place of the second half.
    SetRaw("Lone", REG_SZ, Utf16(std::wstring(L"\xD800\0", 2)));
    EXPECT_FALSE(platform::HiveQueryValue(key, "Lone", value));
    EXPECT_EQ(platform::LastError(), ERROR_NO_UNICODE_TRANSLATION);
}

// The defaults of the directories begin with the system's own value.
TEST_F(WindowsHive, ProgramFilesDirComesFromTheSystemsKey) {
    HiveValue value;
    // The one test that reads a key of the system instead of its own; it writes nothing there.
    ASSERT_TRUE(platform::HiveQueryValue("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", value))
        << platform::LastError();
    wchar_t expected[MAX_PATH];
    // The expected path comes from the environment, independently of the registry. A result of 0
    // would mean that the call failed and expected was not filled.
    ASSERT_GT(ExpandEnvironmentStringsW(L"%ProgramFiles%", expected, MAX_PATH), 0u);
    EXPECT_EQ(value.bytes, Sz(win32_test::Utf8(expected)));
    EXPECT_EQ(platform::HivePath(), "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(platform::HiveProblem().code, 0);
}

}  // namespace
