// The registry store: typed reads, getters that write their default back,
// and the directory rule.
#include <cerrno>
#include <fstream>

#include "config/instance.h"
#include "config/registry_store.h"
#include "config/server_settings.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "support/temp_hive.h"

using namespace platform;

namespace {

// One value a hive must hold. The subkey is relative to the instance root, and the bytes are the
// raw stored form, so a text includes its closing zero byte.
struct Expected {
    std::string subkey;
    std::string name;
    uint32_t type;
    std::string bytes;
};

// An ASSERT in a helper leaves only the helper: after the first missing value the rest of the list
// goes unchecked, while the calling test runs on. A wrong type or wrong bytes does not stop the
// loop.
void ExpectHiveHolds(const std::string& root, const std::vector<Expected>& values) {
    for (const Expected& e : values) {
        SCOPED_TRACE(e.subkey + "\\" + e.name);
        HiveValue value;
        ASSERT_TRUE(HiveQueryValue(root + "\\" + e.subkey, e.name, value));
        EXPECT_EQ(value.type, e.type);
        EXPECT_EQ(value.bytes, e.bytes);
    }
}

// Everything startup and the settings load read, in their order.
void ReadAsStartupDoes() {
    // Each getter stores its default when the value is missing, so the calls matter for what they
    // write and their results are dropped.
    GetLogDir();
    GetLogLevel();
    GetLogRotation();
    GetMaxLogFileSize();
    GetRunAsService();
    GetTempDir();
    GetBaseDir();
    // The load adds the five values the getters above leave out: HtmlDir, DefHtmlFile, Bindings,
    // LocalAuth and Auth.
    ServerSettings settings;
    settings.Load();
}

}  // namespace

// Gives each test a temporary hive and the instance name korvane. The name and the registryRoot
// built from it are global, so a test that switches instance changes where all later getters read
// and write.
class RegistryStore : public TempHive {
protected:
    void SetUp() override {
        TempHive::SetUp();
        SetInstanceName("korvane");
    }
    void TearDown() override {
        // Tests here select other names; putting korvane back keeps a later test from inheriting
        // one.
        SetInstanceName("korvane");
        TempHive::TearDown();
    }
    // A key that cannot be listed counts as 0, so a missing key and an empty one look alike here.
    size_t CountValues(const std::string& key) {
        std::vector<HiveValue> values;
        return HiveListKey(key, values) ? values.size() : 0;
    }
};

TEST_F(RegistryStore, FirstStartProvisionsEveryValueWithItsDefault) {
    ReadAsStartupDoes();
    const std::string root = "SOFTWARE\\Mirevant\\korvane";
    // The directories are the seeded ProgramFilesDir, a slash, the instance name and a fixed tail:
    // /opt, then /korvane, then /Logs.
    ExpectHiveHolds(root, {
                              {"Directories", "BaseDir", kHiveTypeText, Sz("/opt/korvane")},
                              {"Directories", "LogDir", kHiveTypeText, Sz("/opt/korvane/Logs")},
                              {"Directories", "TempDir", kHiveTypeText, Sz("/opt/korvane/Temp")},
                              {"Directories", "HtmlDir", kHiveTypeText, Sz("/opt/korvane/HTML")},
                              {"General", "LogRotation", kHiveTypeText, Sz("None")},
                              {"General", "MaxLogFileSize", kHiveTypeNumber, DwordBytes(10000)},
                              {"WebServer", "LogLevel", kHiveTypeNumber, DwordBytes(2)},
                              {"WebServer", "RunAsService", kHiveTypeNumber, DwordBytes(0)},
                              {"WebServer", "Bindings", kHiveTypeText, Sz("*:80")},
                              {"WebServer", "DefHtmlFile", kHiveTypeText, Sz("index.html")},
                              {"WebServer", "LocalAuth", kHiveTypeNumber, DwordBytes(0)},
                              {"WebServer", "Auth", kHiveTypeText, Sz("")},
                          });
    // 4 directories, 2 general and 6 web server values make 12. The list above finds missing or
    // wrong values; this sum finds an extra one.
    EXPECT_EQ(CountValues(root + "\\Directories") + CountValues(root + "\\General") +
                  CountValues(root + "\\WebServer"),
              12u);
    // The server never writes ProgramFilesDir; the seed is all there is.
    EXPECT_EQ(CountValues("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"), 1u);
}

TEST_F(RegistryStore, AnotherInstanceHasARootOfItsOwn) {
    // The fixture has already selected korvane; the switch must come before the reads, because the
    // getters use the root in force when they are called.
    SetInstanceName("Site2");
    EXPECT_EQ(registryRoot, "SOFTWARE\\Mirevant\\Site2");
    ReadAsStartupDoes();
    EXPECT_EQ(GetLogDir(), "/opt/Site2/Logs");
    ExpectHiveHolds("SOFTWARE\\Mirevant\\Site2", {
                                                     {"Directories", "BaseDir", kHiveTypeText, Sz("/opt/Site2")},
                                                     {"Directories", "HtmlDir", kHiveTypeText, Sz("/opt/Site2/HTML")},
                                                     {"Directories", "TempDir", kHiveTypeText, Sz("/opt/Site2/Temp")},
                                                 });
    std::vector<HiveValue> values;
    // Selecting an instance writes nothing by itself: korvane was current during SetUp, yet its
    // key does not exist.
    EXPECT_FALSE(HiveListKey("SOFTWARE\\Mirevant\\korvane\\Directories", values));
}

TEST_F(RegistryStore, DirectoriesStartFromProgramFilesDir) {
    // The prefix has to change before the first read of TempDir, since that read stores the
    // finished path.
    ASSERT_TRUE(WriteString("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "/srv/apps"));
    EXPECT_EQ(GetTempDir(), "/srv/apps/korvane/Temp");
    // A hive without it: the defaults start with the slash.
    ASSERT_TRUE(HiveDeleteValue("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"));
    // LogDir has not been read before, so its default is built only now, with an empty prefix.
    EXPECT_EQ(GetLogDir(), "/korvane/Logs");
    EXPECT_EQ(GetTempDir(), "/srv/apps/korvane/Temp") << "a stored directory is not recomputed";
}

TEST_F(RegistryStore, StoredTextsAreReturnedAsTheyAre) {
    const std::string dirs = "SOFTWARE\\Mirevant\\korvane\\Directories";
    // An empty text is a present value. Only a missing one brings in the default.
    ASSERT_TRUE(WriteString(dirs, "LogDir", ""));
    EXPECT_EQ(GetLogDir(), "");
    HiveValue value;
    ASSERT_TRUE(HiveQueryValue(dirs, "LogDir", value));
    EXPECT_EQ(value.bytes, Sz("")) << "an empty directory is not replaced";

    // 5 + 300 + 5 = 310 characters must come back uncut.
    const std::string longText = "/var/" + std::string(300, 'x') + "/Temp";
    ASSERT_TRUE(WriteString(dirs, "TempDir", longText));
    EXPECT_EQ(GetTempDir(), longText);

    // Zero bytes read as an empty text; the type is not looked at.
    ASSERT_TRUE(HiveSetValue(dirs, "BaseDir", kHiveTypeBinary, ""));
    EXPECT_EQ(GetBaseDir(), "");
    std::string text = "unchanged";
    // Stored low byte first, the number is the bytes 41 42 43 00, which read as the text ABC and
    // its closing zero.
    ASSERT_TRUE(HiveSetValue(dirs, "Number", kHiveTypeNumber, DwordBytes(0x00434241)));
    ASSERT_TRUE(ReadString(dirs, "Number", text));
    EXPECT_EQ(text, "ABC");
    EXPECT_FALSE(ReadString(dirs, "Missing", text));
    EXPECT_EQ(text, "ABC") << "a failed read leaves the output alone";
}

// A number is read from at most four bytes, the bytes present and the rest
// zero; only a longer value fails and is replaced by its default. A value
// that is read stays as it is stored.
TEST_F(RegistryStore, NumbersAreReadFromAtMostFourBytes) {
    const std::string key = "SOFTWARE\\Mirevant\\korvane\\WebServer";
    // The replaced flag tells which state the hive must be in after the read: the default as a
    // number, or the stored type and bytes untouched.
    struct Case {
        const char* what;
        uint32_t type;
        std::string bytes;
        int expected;
        bool replaced;
    };
    // The first byte is the lowest: abc is 61 62 63 00 and gives 0x00636261, while 34 12 is filled
    // up to 34 12 00 00 and gives 0x1234. The last case passes its length because a plain literal
    // would end at its first zero byte.
    const Case cases[] = {
        {"dword", kHiveTypeNumber, DwordBytes(7), 7, false},
        {"long text", kHiveTypeText, Sz("seven"), 2, true},
        {"four-letter text is five bytes", kHiveTypeText, Sz("four"), 2, true},
        {"three-letter text is four bytes", kHiveTypeText, Sz("abc"), 0x00636261, false},
        {"the text 1 is the bytes 31 00", kHiveTypeText, Sz("1"), 0x31, false},
        {"the empty text is one zero byte", kHiveTypeText, Sz(""), 0, false},
        {"four binary bytes", kHiveTypeBinary, DwordBytes(9), 9, false},
        {"one binary byte", kHiveTypeBinary, "\x01", 1, false},
        {"two binary bytes", kHiveTypeBinary, "\x34\x12", 0x1234, false},
        {"no bytes", kHiveTypeNumber, "", 0, false},
        {"five binary bytes", kHiveTypeBinary, std::string("\x01\0\0\0\0", 5), 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Overwrites what the previous case left, including a default written back, so the cases
        // do not depend on their order.
        ASSERT_TRUE(HiveSetValue(key, "LogLevel", c.type, c.bytes));
        EXPECT_EQ(GetLogLevel(), c.expected);
        HiveValue value;
        ASSERT_TRUE(HiveQueryValue(key, "LogLevel", value));
        if (c.replaced) {
            // The write-back replaces the type along with the bytes: the text seven ends up as the
            // number 2.
            EXPECT_EQ(value.type, kHiveTypeNumber);
            EXPECT_EQ(value.bytes, DwordBytes(2));
        } else {
            EXPECT_EQ(value.type, c.type);
            EXPECT_EQ(value.bytes, c.bytes);
        }
    }
    // ReadDword has no default to fall back on, so the six bytes of this text show up as a failure
    // with an error code.
    ASSERT_TRUE(HiveSetValue(key, "LogLevel", kHiveTypeText, Sz("seven")));
    uint32_t number = 0;
    EXPECT_FALSE(ReadDword(key, "LogLevel", number));
    EXPECT_EQ(platform::LastError(), platform::kErrorMoreData);

    // The flag an operator sets with korvane-reg set: the text "1" (or one
    // byte 01) turns the loopback exemption off and stays as stored.
    ServerSettings settings;
    for (const std::string& bytes : {Sz("1"), std::string("\x01")}) {
        // The length picks the type: 31 00 is stored as text, the single byte 01 as binary. They
        // read as 49 and 1, both non-zero.
        ASSERT_TRUE(HiveSetValue(key, "LocalAuth", bytes.size() == 1 ? kHiveTypeBinary : kHiveTypeText, bytes));
        // No Load is needed first, as the flag is read from the hive on each call. The result is
        // the inverse of the stored flag.
        EXPECT_FALSE(settings.SkipLocalAuth());
        HiveValue value;
        ASSERT_TRUE(HiveQueryValue(key, "LocalAuth", value));
        EXPECT_EQ(value.bytes, bytes);
    }
}

// TempDir is trimmed where it is read, so every use (the directory created
// at start, its cleanup, the request bodies) gets the same directory.
TEST_F(RegistryStore, TheTemporaryDirectoryIsTrimmedWhereItIsRead) {
    const std::string dirs = "SOFTWARE\\Mirevant\\korvane\\Directories";
    for (const std::string& stored : {std::string("/srv/t/Temp "), std::string(" /srv/t/Temp\r\n"),
                                      std::string("\t/srv/t/Temp\n")}) {
        ASSERT_TRUE(WriteString(dirs, "TempDir", stored));
        EXPECT_EQ(GetTempDir(), "/srv/t/Temp");
        std::string text;
        // ReadString returns the text untrimmed, which shows that the trimming belongs to
        // GetTempDir and is not written back.
        ASSERT_TRUE(ReadString(dirs, "TempDir", text));
        EXPECT_EQ(text, stored) << "the stored value is left as the operator wrote it";
    }
}

TEST_F(RegistryStore, FlagsAreAnyNonZeroNumber) {
    const std::string key = "SOFTWARE\\Mirevant\\korvane\\WebServer";
    // The low byte of 0x100 is zero, so a flag cut down to one byte would wrongly read as false.
    ASSERT_TRUE(WriteDword(key, "RunAsService", 0x100));
    EXPECT_TRUE(GetRunAsService());
    ASSERT_TRUE(WriteFlag(key, "RunAsService", false));
    EXPECT_FALSE(GetRunAsService());
    ASSERT_TRUE(WriteFlag(key, "RunAsService", true));
    uint32_t number = 0;
    ASSERT_TRUE(ReadDword(key, "RunAsService", number));
    EXPECT_EQ(number, 1u);
}

TEST_F(RegistryStore, ADeletedValueComesBackWithItsDefault) {
    ReadAsStartupDoes();
    const std::string general = "SOFTWARE\\Mirevant\\korvane\\General";
    // A text other than the default, so that None further down can only come from the default
    // being applied again.
    ASSERT_TRUE(WriteString(general, "LogRotation", "Weekly"));
    EXPECT_EQ(GetLogRotation(), "Weekly");
    ASSERT_TRUE(HiveDeleteValue(general, "LogRotation"));
    ASSERT_TRUE(HiveDeleteValue(general, "MaxLogFileSize"));
    EXPECT_EQ(GetLogRotation(), "None");
    EXPECT_EQ(GetMaxLogFileSize(), 10000);
    std::string text;
    // Reads past the getter to prove that the default was stored again and not merely returned.
    ASSERT_TRUE(ReadString(general, "LogRotation", text));
    EXPECT_EQ(text, "None");
}

TEST_F(RegistryStore, AHiveThatCannotBeWrittenStillGivesTheDefaults) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/etc") << "a file where the hive's directory should be";
    // The default cannot be written back here, and the getter returns it all the same.
    EXPECT_EQ(GetLogLevel(), 2);
    // ProgramFilesDir is just as unreadable, so the path starts with the slash, as it does when
    // that value is missing.
    EXPECT_EQ(GetLogDir(), "/korvane/Logs");
    EXPECT_EQ(GetString("SOFTWARE\\X", "Y", "fallback"), "fallback");
    EXPECT_FALSE(WriteString("SOFTWARE\\X", "Y", "z"));
    EXPECT_EQ(platform::LastError(), ENOTDIR);
}

TEST_F(RegistryStore, InstanceNamesAreCutAt63Characters) {
    // The root is built from the name after the cut, so both hold the same 63 characters.
    SetInstanceName(std::string(70, 'n'));
    EXPECT_EQ(InstanceName, std::string(63, 'n'));
    EXPECT_EQ(registryRoot, "SOFTWARE\\Mirevant\\" + std::string(63, 'n'));
    // Spaces and hyphens are kept, in the directory as well as in the key.
    SetInstanceName("Foo -x");
    EXPECT_EQ(GetBaseDir(), "/opt/Foo -x");
    HiveValue value;
    // The value exists only because GetBaseDir was called just before and stored its default.
    EXPECT_TRUE(HiveQueryValue("SOFTWARE\\Mirevant\\Foo -x\\Directories", "BaseDir", value));
}
