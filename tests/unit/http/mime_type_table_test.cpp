// The MIME type table: loading mimetypes.cfg and looking extensions up.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/mime_type_table.h"
#include "support/file_text.h"
#include "support/scratch_dir.h"

namespace {

// Each test gets its own scratch directory for the configuration files it writes, and reads the
// loaded table back through Found.
class MimeFiles : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test goes on to write files
    // without a directory.
    void SetUp() override { ASSERT_FALSE(directory.path.empty()); }

    // Returns the full path, so that a call can stand directly as the argument of Load. Two files
    // in one test need different names.
    std::string Write(const std::string& name, const std::string& content) {
        WriteFileText(directory.File(name), content);
        return directory.File(name);
    }

    // Turns the null that Lookup gives for an unknown key into the text "(none)", so a table of
    // expected strings can hold misses beside hits and a miss never reaches the std::string
    // constructor.
    static std::string Found(const MimeTypeTable& table, const std::string& key) {
        const char* type = table.Lookup(key);
        return type == nullptr ? "(none)" : type;
    }

    ScratchDir directory{"korvane-mime"};
};

// 12 characters of "application/" and 60 of 'y'. Cut to 55 it keeps 43 of them, which is what the
// "long" key expects.
const std::string kLongType = "application/" + std::string(60, 'y');  // 72 characters

// The line end is a parameter so that the same content can be loaded with LF and with CR LF.
std::string SampleConfig(const std::string& eol) {
    std::string longLine = "type/long e1";
    // "type/long e1" has 12 characters, so 243 blanks follow. The text after them starts a new
    // piece and is read as a line of its own: e2 maps to type/second, and "type/second" does not
    // become an extension of type/long.
    longLine += std::string(255 - longLine.size(), ' ');  // the first 255-byte piece ends here
    longLine += "type/second e2";
    return "text/html html htm" + eol +
           "image/gif gif" + eol +
           "text/plain" + eol +                       // a type alone adds nothing
           "#text/css css" + eol +                    // comment
           " #text/x txt" + eol +                     // '#' not at the first byte
           "application/x-cut abcdefghij" + eol +     // extension cut to 7
           kLongType + " long" + eol +                // content type cut to 55
           "\tIMAGE/PNG\t PNG  apng" + eol +           // tabs and blanks, capitals kept
           "font/woff2 woff2 # woff" + eol +          // '#' inside a line is a word
           eol +
           "   " + eol +
           longLine + eol;
}

struct LookupCase {
    const char* key;
    std::string expected;
};

// Keys match whatever their case, while the type comes back as written. Only the stored extension
// is cut, not the key: "abcdefg" finds application/x-cut, but the full "abcdefghij" does not.
TEST_F(MimeFiles, LookupCases) {
    MimeTypeTable table;
    ASSERT_TRUE(table.Load(Write("mimetypes.cfg", SampleConfig("\n"))));
    const std::vector<LookupCase> cases = {
        {"html", "text/html"},
        {"HTML", "text/html"},
        {"Html", "text/html"},
        {"htm", "text/html"},
        {"gif", "image/gif"},
        {"xyz", "(none)"},
        {"", "(none)"},
        {"plain", "(none)"},
        {"text/plain", "(none)"},
        {"css", "(none)"},
        {"txt", "#text/x"},
        {"abcdefg", "application/x-cut"},
        {"ABCDEFG", "application/x-cut"},
        {"abcdefghij", "(none)"},
        {"abcdef", "(none)"},
        {"long", kLongType.substr(0, 55)},
        {"png", "IMAGE/PNG"},
        {"apng", "IMAGE/PNG"},
        {"woff2", "font/woff2"},
        {"#", "font/woff2"},
        {"woff", "font/woff2"},
        {"e1", "type/long"},
        {"e2", "type/second"},
        {"type/second", "(none)"},
    };
    for (const LookupCase& c : cases) {
        EXPECT_EQ(Found(table, c.key), c.expected) << "key \"" << c.key << "\"";
    }
}

// A CR left on a line would stick to its last word, so "gif\r" would be stored and the key "gif"
// would miss.
TEST_F(MimeFiles, CrLfAndLfGiveTheSameTable) {
    MimeTypeTable lf;
    MimeTypeTable crlf;
    ASSERT_TRUE(lf.Load(Write("lf.cfg", SampleConfig("\n"))));
    ASSERT_TRUE(crlf.Load(Write("crlf.cfg", SampleConfig("\r\n"))));
    for (const char* key : {"html", "htm", "gif", "txt", "abcdefg", "long", "png", "apng", "woff2", "e1", "e2", "css"}) {
        EXPECT_EQ(Found(crlf, key), Found(lf, key)) << key;
        EXPECT_EQ(Found(crlf, key).find('\r'), std::string::npos) << key;
    }
    // Comparing the two tables alone would also pass if both were empty, so one entry is checked
    // against its real value.
    EXPECT_EQ(Found(crlf, "gif"), "image/gif");
}

// A missing file makes Load fail while an empty one loads, yet lookups in both tables simply find
// nothing.
TEST_F(MimeFiles, MissingAndEmptyFilesGiveAnEmptyTable) {
    MimeTypeTable missing;
    EXPECT_FALSE(missing.Load(directory.path + "/absent.cfg"));
    EXPECT_EQ(missing.Lookup("html"), nullptr);

    MimeTypeTable empty;
    EXPECT_TRUE(empty.Load(Write("empty.cfg", "")));
    EXPECT_EQ(empty.Lookup("html"), nullptr);
    EXPECT_EQ(empty.Lookup(""), nullptr);
}

TEST_F(MimeFiles, LaterLoadsAddToTheTableAndKeepItSorted) {
    // Written in reverse order, so a lookup only works if Load sorts.
    std::string reversed;
    // Gives the lines "type/z zz" down to "type/a aa".
    for (char c = 'z'; c >= 'a'; --c) reversed += std::string("type/") + c + " " + c + c + "\n";
    MimeTypeTable table;
    ASSERT_TRUE(table.Load(Write("reversed.cfg", reversed)));
    // The second load brings keys that belong between those of the first: "html" falls between
    // "hh" and "ii", and "QQQ" right behind "qq". Appending them without sorting again would break
    // the order.
    ASSERT_TRUE(table.Load(Write("more.cfg", "text/html html\nAUDIO/X QQQ\n")));
    for (char c = 'a'; c <= 'z'; ++c) {
        std::string key(2, c);
        EXPECT_EQ(Found(table, key), std::string("type/") + c) << key;
    }
    EXPECT_EQ(Found(table, "html"), "text/html");
    EXPECT_EQ(Found(table, "qqq"), "AUDIO/X");
    EXPECT_EQ(Found(table, "qQq"), "AUDIO/X");
}

// The table the installation ships covers what sites of today serve.
TEST(DefaultMimeTypes, CoverTheCommonTypes) {
    MimeTypeTable table;
    ASSERT_TRUE(table.Load(std::string(KORVANE_SOURCE_DIR) + "/resources/mimetypes.cfg"));
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"html", "text/html"}, {"htm", "text/html"}, {"css", "text/css"},
        {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"json", "application/json"},
        {"svg", "image/svg+xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"},
        {"avif", "image/avif"}, {"ico", "image/x-icon"}, {"txt", "text/plain"},
        {"xml", "text/xml"}, {"pdf", "application/pdf"}, {"wasm", "application/wasm"},
        {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"},
        {"otf", "font/otf"}, {"mp4", "video/mp4"}, {"webm", "video/webm"},
        {"mp3", "audio/mpeg"}, {"ogg", "audio/ogg"}, {"wav", "audio/wav"},
        {"zip", "application/zip"}, {"gz", "application/gzip"}, {"csv", "text/csv"},
        {"md", "text/markdown"},
    };
    for (const auto& [extension, type] : expected) {
        const char* found = table.Lookup(extension);
        // EXPECT_STREQ accepts a null pointer, so a missing extension is reported as a failure and
        // the loop goes on to the next one.
        EXPECT_STREQ(found, type) << extension;
    }
}

}  // namespace
