// The text form of the hive: what a hand-edited file reads as, and that
// writing a document and reading it back gives the same document.
#include <gtest/gtest.h>

#include "platform/hive_text.h"

using namespace platform;

namespace {

// The tests turn text into documents with ParseHive or ParseHiveValue, look at the resulting keys,
// entries and bytes, and turn documents back into text with FormatHive, all without touching a
// file. Sz and Dword build the bytes expected of text and number values: a text carries one
// closing NUL, a number is four bytes. Entries hold unreadable lines as well as values, in file
// order, which is what lets a document be written back around them.
std::string Sz(const std::string& text) { return text + '\0'; }

// Lowest byte first whatever the machine: 10 gives 0a 00 00 00. The braces make a string of
// exactly four characters, so zero bytes count and do not end it.
std::string Dword(uint32_t n) {
    return {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff), static_cast<char>((n >> 16) & 0xff),
            static_cast<char>(n >> 24)};
}

}  // namespace

TEST(HiveText, ReadsEveryValueForm) {
    const std::string text =
        "; Korvane registry hive\n"
        "[SOFTWARE\\Mirevant\\korvane\\WebServer]\n"
        "\"Bindings\"=\"*:80\"\n"
        "\"Quoted\"=\"a \\\"b\\\" c\\\\d\"\n"
        "\"LogLevel\"=dword:0000000a\n"
        "\"Short\"=dword:7\n"
        "\"Blob\"=hex:01,ff, 7A\n"
        "\"Empty\"=hex:\n"
        "\"Multi\"=hex(7):61,00,00\n"
        "  \"Spaced\" = \"x\"  \n"
        "@=\"default\"\n";
    HiveDocument doc = ParseHive(text);
    // A line before the first section belongs to no key, so it is kept apart from the entries.
    ASSERT_EQ(doc.preamble, std::vector<std::string>{"; Korvane registry hive"});
    const HiveKey* key = doc.FindKey("SOFTWARE\\Mirevant\\korvane\\WebServer");
    ASSERT_NE(key, nullptr);
    struct Expect {
        const char* name;
        uint32_t type;
        std::string bytes;
    };
    // In the order of the lines above. An escaped quote or backslash loses its escape, a short
    // dword:7 fills up to four bytes, and the number in hex(7) becomes the type. The @ line is the
    // value with the empty name. Multi needs its length of 3, or its two NULs would be dropped.
    const Expect expected[] = {
        {"Bindings", kHiveTypeText, Sz("*:80")},
        {"Quoted", kHiveTypeText, Sz("a \"b\" c\\d")},
        {"LogLevel", kHiveTypeNumber, Dword(10)},
        {"Short", kHiveTypeNumber, Dword(7)},
        {"Blob", kHiveTypeBinary, std::string("\x01\xff\x7a")},
        {"Empty", kHiveTypeBinary, ""},
        {"Multi", 7, std::string("a\0\0", 3)},
        {"Spaced", kHiveTypeText, Sz("x")},
        {"", kHiveTypeText, Sz("default")},
    };
    // Has to stop the test on a mismatch, because the loop indexes the entries by the expected
    // count.
    ASSERT_EQ(key->entries.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        ASSERT_TRUE(key->entries[i].isValue);
        EXPECT_EQ(key->entries[i].value.name, expected[i].name);
        EXPECT_EQ(key->entries[i].value.type, expected[i].type);
        EXPECT_EQ(key->entries[i].value.bytes, expected[i].bytes);
    }
}

// Hand-typed paths with single backslashes are read as meant, since only a quote or a second
// backslash makes an escape. Writing doubles every backslash, so the next reading gives the same
// bytes.
TEST(HiveText, BackslashBeforeOtherCharactersStandsForItself) {
    HiveValue value;
    ASSERT_TRUE(ParseHiveValue("\"Dir\"=\"C:\\dir\\sub\"", value));
    EXPECT_EQ(value.bytes, Sz("C:\\dir\\sub"));
    EXPECT_EQ(FormatHiveValue(value), "\"Dir\"=\"C:\\\\dir\\\\sub\"");
}

// A line is taken whole or not at all: hex:1,2,zz must not yield its first two bytes. Nine digits
// are more than a dword holds, hex:123 has three digits for one byte, and q is no type number.
TEST(HiveText, MalformedValueLinesAreNotValues) {
    const char* lines[] = {
        "\"Name\"=\"unterminated",  "\"Name\"=\"text\" trailing", "\"Name\"=dword:123456789",
        "\"Name\"=dword:",          "\"Name\"=dword:xyz",         "\"Name\"=hex:1,2,zz",
        "\"Name\"=hex:123",         "\"Name\"=hex(q):00",         "\"Name\"=qword:00",
        "Name=\"unquoted name\"",   "\"Name\" \"no equals\"",     "\"Name\"=",
    };
    for (const char* line : lines) {
        HiveValue value;
        EXPECT_FALSE(ParseHiveValue(line, value)) << line;
    }
}

TEST(HiveText, UnknownLinesAndCommentsStayWhereTheyWere) {
    const std::string expected =
        "; header\n"
        "stray preamble line\n"
        "\n"
        "[A\\B]\n"
        "\"One\"=\"1\"\n"
        "; a comment between values\n"
        "\"Broken\"=dword:nothex\n"
        "garbage that is no value\n"
        "\"Two\"=dword:00000002\n"
        "\n"
        "[C]\n"
        "\"Three\"=\"3\"\n";
    // Blank lines only separate sections; everything else comes back verbatim.
    std::string text = expected;
    // Together with the blank line already there, three blank lines now stand before the section;
    // one of them made of spaces and a tab. They must come back as one.
    text.insert(text.find("[C]"), "\n  \t\n");
    HiveDocument doc = ParseHive(text);
    EXPECT_EQ(FormatHive(doc), expected);
    // Changing a value keeps the unknown lines around it.
    doc.FindKey("a\\b")->SetValue("one", kHiveTypeText, Sz("uno"));
    // Takes out the line of Two alone; the broken and meaningless lines above it stay, though they
    // now end the section.
    doc.FindKey("A\\B")->DeleteValue("TWO");
    EXPECT_EQ(FormatHive(doc),
              "; header\nstray preamble line\n\n[A\\B]\n\"One\"=\"uno\"\n; a comment between values\n"
              "\"Broken\"=dword:nothex\ngarbage that is no value\n\n[C]\n\"Three\"=\"3\"\n");
}

// Sections whose names differ only in case become one key, and repeated values become one entry.
// The first spelling and place stay while the last bytes win: Value, value and VALUE end as Value
// with third.
TEST(HiveText, NamesCompareIgnoringCaseAndKeepTheirFirstCase) {
    HiveDocument doc = ParseHive(
        "[Software\\Test]\n\"Value\"=\"first\"\n\"value\"=\"second\"\n"
        "[Other]\n\"X\"=\"x\"\n"
        "[SOFTWARE\\TEST]\n\"Later\"=dword:00000001\n\"VALUE\"=\"third\"\n");
    ASSERT_EQ(doc.keys.size(), 2u);
    const HiveKey& key = doc.keys[0];
    EXPECT_EQ(key.path, "Software\\Test");
    ASSERT_EQ(key.entries.size(), 2u);
    EXPECT_EQ(key.entries[0].value.name, "Value");
    EXPECT_EQ(key.entries[0].value.bytes, Sz("third"));
    EXPECT_EQ(key.entries[1].value.name, "Later");
    EXPECT_NE(doc.FindKey("software\\TEST"), nullptr);
    // A name that is only the beginning of a stored path must not match.
    EXPECT_EQ(doc.FindKey("software\\TES"), nullptr);
    EXPECT_NE(doc.FindKey("OTHER")->FindValue("x"), nullptr);
    // Other letters than ASCII are compared exactly.
    EXPECT_FALSE(SameHiveName("\xc3\x84", "\xc3\xa4"));
}

// The root is dropped in its long and short form and in any case, so both spellings lead to the
// same path. A carriage return left on a line would stand behind the bracket or quote and spoil
// it.
TEST(HiveText, SectionsMayNameTheRootAndLinesMayEndInCrLf) {
    HiveDocument doc = ParseHive("[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n\"A\"=\"b\"\r\n[hklm\\SOFTWARE\\Y]\r\n");
    ASSERT_EQ(doc.keys.size(), 2u);
    EXPECT_EQ(doc.keys[0].path, "SOFTWARE\\X");
    EXPECT_EQ(doc.keys[0].FindValue("A")->bytes, Sz("b"));
    EXPECT_EQ(doc.keys[1].path, "SOFTWARE\\Y");
}

TEST(HiveText, HexListsMayContinueOnTheNextLine) {
    HiveDocument doc = ParseHive(
        "[K]\n"
        "\"Long\"=hex:01,02,\\\n"
        "  03,04,\\\n"
        "  05\n"
        "\"Bad\"=hex:01,\\\n"
        "  zz\n"
        "\"After\"=\"a\"\n");
    const HiveKey& key = doc.keys.at(0);
    // Three lines make one list of five bytes, with the indent of the later lines skipped.
    EXPECT_EQ(key.FindValue("Long")->bytes, std::string("\x01\x02\x03\x04\x05"));
    // One bad part spoils the whole list, so the 01 before it is not kept as a shorter value.
    EXPECT_EQ(key.FindValue("Bad"), nullptr);
    // Reading goes on right after the broken list, so the next value is not swallowed with it.
    EXPECT_NE(key.FindValue("After"), nullptr);
    // The broken continuation is kept as its two lines, without the
    // backslash that continued nothing: written back, it would join
    // whatever line an edit puts after it.
    EXPECT_EQ(FormatHive(doc), "[K]\n\"Long\"=hex:01,02,03,04,05\n\"Bad\"=hex:01,\n  zz\n\"After\"=\"a\"\n");
}

// A list that continues nothing, then a value that a write takes away: the
// list must not take in the line that comes after it then.
TEST(HiveText, AListThatContinuesNothingJoinsNoLaterLine) {
    HiveDocument doc = ParseHive(
        "[K]\n"
        "\"Multi\"=hex(7):61,00\n"
        "\"Multi\"=hex(7):62,00,\\\n"
        "\"Gone\"=dword:00000001\n"
        "00,00\n");
    HiveKey& key = doc.keys.at(0);
    // The second Multi ends in a continuation, but the next line is a value and no list. It
    // therefore counts as unreadable and does not replace the 61,00 of the first.
    EXPECT_EQ(key.FindValue("Multi")->bytes, std::string("a\0", 2));
    // Now 00,00 comes directly after the broken list. Had its backslash been written back,
    // rereading would join them to 62,00,00,00 and Multi would change by the removal of another
    // value.
    ASSERT_TRUE(key.DeleteValue("Gone"));
    const HiveDocument reread = ParseHive(FormatHive(doc));
    EXPECT_EQ(reread.keys.at(0).FindValue("Multi")->bytes, std::string("a\0", 2));
    EXPECT_EQ(reread, doc);
}

TEST(HiveText, EveryValueSurvivesFormatAndParse) {
    std::string allBytes;
    for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
    // Several of these do not fit the plain form of their type. Quotes would add a closing NUL to
    // NoNul and ZeroBytes, LineBreak would split its line, and three bytes are no dword. They must
    // still come back with the same type and bytes.
    const HiveValue values[] = {
        {"Plain", kHiveTypeText, Sz("/opt/korvane")},
        {"Escapes", kHiveTypeText, Sz("\\\"\\\\\"")},
        {"Quote \" and \\ in name", kHiveTypeText, Sz("x")},
        {"EmptyText", kHiveTypeText, Sz("")},
        {"NoNul", kHiveTypeText, "2"},
        {"ZeroBytes", kHiveTypeText, ""},
        {"LineBreak", kHiveTypeText, Sz("one\r\ntwo")},
        {"InnerNul", kHiveTypeText, Sz(std::string("a\0b", 3))},
        {"Utf8", kHiveTypeText, Sz("\xe6\x97\xa5\xe5\xbf\x97 ; [not a section]")},
        {"Number", kHiveTypeNumber, Dword(0xfffffffe)},
        {"ThreeByteDword", kHiveTypeNumber, "abc"},
        {"Binary", kHiveTypeBinary, allBytes},
        {"None", kHiveTypeNone, ""},
        {"Qword", 11, std::string(8, '\x7f')},
        {"", kHiveTypeText, Sz("default value")},
    };
    HiveDocument doc = SeedHive();
    HiveKey& key = doc.AddKey("SOFTWARE\\Round\\Trip");
    for (const HiveValue& v : values) key.SetValue(v.name, v.type, v.bytes);
    // A key without values has only its header line to survive by.
    doc.AddKey("Empty\\Key");
    std::string text = FormatHive(doc);
    HiveDocument back = ParseHive(text);
    EXPECT_EQ(back, doc) << text;
    // Formatting must settle after one pass, or each write would alter lines nobody changed. The
    // two-process reader also relies on this to recognise a whole file.
    EXPECT_EQ(FormatHive(back), text);
}

TEST(HiveText, KeyAndNameRules) {
    struct Case {
        const char* key;
        bool valid;
    };
    // A closing bracket inside a key is allowed, so it does not by itself end a section name.
    const Case cases[] = {
        {"SOFTWARE\\Mirevant\\korvane", true}, {"A", true},     {"Site 2\\With ] bracket", true},
        {"", false},                           {"\\A", false},  {"A\\", false},
        {"A\\\\B", false},                     {"A\nB", false}, {"A\rB", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidHiveKey(c.key), c.valid) << c.key;
    EXPECT_FALSE(IsValidHiveKey(std::string("A\0B", 3)));
    // The empty name is valid because it stands for the default value, written as @.
    EXPECT_TRUE(IsValidHiveName(""));
    EXPECT_TRUE(IsValidHiveName("Any \"name\" \\ at all"));
    EXPECT_FALSE(IsValidHiveName("two\nlines"));
    EXPECT_EQ(StripHiveRoot("hkey_local_machine\\SOFTWARE\\X"), "SOFTWARE\\X");
    EXPECT_EQ(StripHiveRoot("HKLM\\SOFTWARE"), "SOFTWARE");
    // The root counts only with a backslash behind it; otherwise the letters are part of an
    // ordinary key name.
    EXPECT_EQ(StripHiveRoot("HKLMSOFTWARE"), "HKLMSOFTWARE");
}

TEST(HiveText, SeedNamesProgramFilesDir) {
    HiveDocument seed = SeedHive();
    const HiveKey* key = seed.FindKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
    ASSERT_NE(key, nullptr);
    const HiveValue* dir = key->FindValue("ProgramFilesDir");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->type, kHiveTypeText);
    EXPECT_EQ(dir->bytes, Sz("/opt"));
    // The first write to a missing hive puts this same text at the head of the file, so a change
    // here changes what new installations start with.
    EXPECT_EQ(FormatHive(seed),
              "; Korvane registry hive\n\n[SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\n"
              "\"ProgramFilesDir\"=\"/opt\"\n");
}
