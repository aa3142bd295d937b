// The hive remembers the last file it read and looks only at the file's
// identity while it is unchanged. Every way the file can change under a
// running server must still be seen by the very next read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/hive.h"
#include "support/temp_hive.h"

namespace {

const char kKey[] = "SOFTWARE\\Mirevant\\korvane\\WebServer";

class HiveCache : public TempHive {
protected:
    void WriteInPlace(const std::string& file, const std::string& value) {
        // Truncates and rewrites the same inode, as an editor that saves in place does.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "[" << kKey << "]\n\"Mode\"=\"" << value << "\"\n";
    }
    std::string Read() {
        platform::HiveValue value;
        if (!platform::HiveQueryValue(kKey, "Mode", value)) return "<none>";
        return value.bytes.substr(0, value.bytes.find('\0'));
    }
    // Past the time after which an unchanged file is remembered.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }
};

TEST_F(HiveCache, AnEditInPlaceOfTheSameSizeIsSeenAtOnce) {
    std::filesystem::create_directories(dir + "/etc");
    const std::string values[] = {"a", "b", "c", "d"};
    WriteInPlace(path, "a");
    Settle();
    EXPECT_EQ(Read(), "a");
    EXPECT_EQ(Read(), "a");  // now from memory
    for (const std::string& value : values) {
        // Quick edits, each within the same tick of the file clock as the one before.
        WriteInPlace(path, value);
        EXPECT_EQ(Read(), value);
    }
    Settle();
    WriteInPlace(path, "e");
    EXPECT_EQ(Read(), "e");
}

TEST_F(HiveCache, WritesThroughTheHiveAndReplacedFilesAreSeenAtOnce) {
    ASSERT_TRUE(platform::HiveSetValue(kKey, "Mode", platform::kHiveTypeText, Sz("one")));
    Settle();
    EXPECT_EQ(Read(), "one");
    for (const char* value : {"two", "six", "ten"}) {
        ASSERT_TRUE(platform::HiveSetValue(kKey, "Mode", platform::kHiveTypeText, Sz(value)));
        EXPECT_EQ(Read(), value);
    }
    // Another file renamed over the hive.
    Settle();
    EXPECT_EQ(Read(), "ten");
    WriteInPlace(path + ".new", "new");
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_EQ(Read(), "new");
}

// A hive deleted after it was read is answered from that read (a lost hive
// never turns into fresh defaults), and the file put back is read again.
TEST_F(HiveCache, ADeletedHiveReadsAsTheLastReadAndAnotherPathAsItsOwn) {
    ASSERT_TRUE(platform::HiveSetValue(kKey, "Mode", platform::kHiveTypeText, Sz("kept")));
    Settle();
    EXPECT_EQ(Read(), "kept");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(Read(), "kept");
    WriteInPlace(path, "back");
    EXPECT_EQ(Read(), "back");

    // The same file name in another place is another hive.
    ASSERT_TRUE(platform::HiveSetValue(kKey, "Mode", platform::kHiveTypeText, Sz("first")));
    const std::string other = dir + "/other.reg";
    WriteInPlace(other, "second");
    Settle();
    EXPECT_EQ(Read(), "first");
    setenv("KORVANE_REGISTRY", other.c_str(), 1);
    EXPECT_EQ(Read(), "second");
    setenv("KORVANE_REGISTRY", path.c_str(), 1);
    EXPECT_EQ(Read(), "first");
}

// The hive path is a link: the file it leads to is the hive, and a link
// moved to another file (both long unchanged) is followed at the next read.
TEST_F(HiveCache, ALinkMovedToAnotherFileIsFollowedAtOnce) {
    const std::string first = dir + "/first.reg";
    const std::string second = dir + "/second.reg";
    WriteInPlace(first, "first");
    WriteInPlace(second, "second");
    std::filesystem::create_directories(dir + "/etc");
    std::filesystem::create_symlink(first, path);
    Settle();
    EXPECT_EQ(Read(), "first");
    EXPECT_EQ(Read(), "first");  // now from memory
    const std::string moved = path + ".moved";
    std::filesystem::create_symlink(second, moved);
    ASSERT_EQ(::rename(moved.c_str(), path.c_str()), 0);
    EXPECT_EQ(Read(), "second");
    EXPECT_EQ(Read(), "second");
}

}  // namespace
