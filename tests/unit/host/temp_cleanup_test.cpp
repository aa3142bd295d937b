// Emptying the temporary directory at startup: what goes, what stays, and
// the values and links that must never widen the walk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/temp_cleanup.h"

namespace fs = std::filesystem;

namespace {

constexpr int kChildSkipped = 77;

class TempCleanupTest : public ::testing::Test {
protected:
    TempCleanupTest() {
        char pattern[] = "/tmp/kv-cleanup-XXXXXX";
        root = mkdtemp(pattern);
        temp = root + "/Temp";
        fs::create_directory(temp);
    }
    ~TempCleanupTest() override {
        std::error_code ignored;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (auto it = fs::recursive_directory_iterator(root, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
        fs::remove_all(root, ignored);
    }

    static void WriteFile(const std::string& path, const std::string& content = "x") {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << content;
    }
    static std::vector<std::string> Entries(const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        return names;
    }
    // Files, hidden files, an empty directory and a two-level tree.
    void FillTemp() {
        WriteFile(temp + "/a.tmp");
        WriteFile(temp + "/.hidden");
        WriteFile(temp + "/kv12345", "request body");
        fs::create_directory(temp + "/empty");
        WriteFile(temp + "/one/file1");
        WriteFile(temp + "/one/two/file2");
        WriteFile(temp + "/one/two/.file3");
        fs::create_directory(temp + "/one/two/three");
    }

    // Runs body in a child process; its exit status comes back (kChildSkipped
    // when the child could not set up what the test needs).
    static int InChild(const std::function<int()>& body) {
        pid_t pid = fork();
        if (pid == 0) _exit(body());
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string root;
    std::string temp;
};

TEST_F(TempCleanupTest, RemovesFilesAndTreeAndKeepsTheDirectory) {
    FillTemp();
    CleanTempDirectory(temp);
    ASSERT_TRUE(fs::is_directory(temp));
    EXPECT_TRUE(Entries(temp).empty());
    EXPECT_TRUE(fs::exists(root));
}

TEST_F(TempCleanupTest, TrimsSpacesTabsAndLineEnds) {
    for (const std::string& decoration :
         {std::string(" "), std::string("\r\n"), std::string("\n"), std::string("\t \r")}) {
        for (bool leading : {false, true}) {
            SCOPED_TRACE("decoration of " + std::to_string(decoration.size()) +
                         (leading ? " bytes on both sides" : " bytes behind"));
            FillTemp();
            CleanTempDirectory((leading ? decoration : "") + temp + decoration);
            EXPECT_TRUE(fs::is_directory(temp));
            EXPECT_TRUE(Entries(temp).empty());
        }
    }
}

// A value that trims to nothing must not turn into the current directory
// (nor the root): with the current directory full of files, nothing goes.
TEST_F(TempCleanupTest, ValueOfOnlyBlanksDeletesNothing) {
    FillTemp();
    const fs::path before = fs::current_path();
    fs::current_path(temp);
    for (const std::string value : {"", " ", "    ", "\t", " \r\n", "\n\n"}) {
        CleanTempDirectory(value);
    }
    fs::current_path(before);
    EXPECT_TRUE(fs::exists(temp + "/a.tmp"));
    EXPECT_TRUE(fs::exists(temp + "/one/two/file2"));
    EXPECT_TRUE(fs::exists(temp + "/empty"));
}

TEST_F(TempCleanupTest, MissingDirectoryIsNothingToDo) {
    CleanTempDirectory(root + "/no-such-dir");
    EXPECT_FALSE(fs::exists(root + "/no-such-dir"));
    EXPECT_TRUE(fs::exists(temp));
}

// Links are removed, never entered: whatever they point at stays whole.
TEST_F(TempCleanupTest, SymbolicLinksAreRemovedWithoutTouchingTargets) {
    const std::string outside = root + "/outside";
    WriteFile(outside + "/precious");
    WriteFile(outside + "/sub/deeper");
    WriteFile(root + "/lone-file");
    fs::create_directory_symlink(outside, temp + "/dir-link");
    fs::create_symlink(root + "/lone-file", temp + "/file-link");
    fs::create_symlink(root + "/dangling", temp + "/dangling-link");
    fs::create_directory(temp + "/inner");
    fs::create_directory_symlink(outside + "/sub", temp + "/inner/sub-link");

    CleanTempDirectory(temp);

    EXPECT_TRUE(Entries(temp).empty());
    EXPECT_TRUE(fs::exists(outside + "/precious"));
    EXPECT_TRUE(fs::exists(outside + "/sub/deeper"));
    EXPECT_TRUE(fs::exists(root + "/lone-file"));
}

// Descriptor-relative removal has no path-length limit: a tree far deeper
// than any fixed path buffer is removed whole.
TEST_F(TempCleanupTest, RemovesTreesWithVeryLongPaths) {
    const std::string name(200, 'd');
    int dir = open(temp.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    for (int depth = 0; depth < 40; ++depth) {
        ASSERT_EQ(mkdirat(dir, name.c_str(), 0755), 0);
        int child = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(dir);
        ASSERT_GE(child, 0);
        dir = child;
    }
    int file = openat(dir, "leaf", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    close(file);
    close(dir);

    CleanTempDirectory(temp);
    EXPECT_TRUE(Entries(temp).empty());
}

// The file-system root is never emptied, however the path is spelled. The
// child runs inside a chroot of a scratch tree, so a fault could only empty
// that tree, never the machine.
TEST_F(TempCleanupTest, RefusesTheFileSystemRoot) {
    FillTemp();
    const std::string jail = temp;
    const int result = InChild([&jail] {
        if (geteuid() != 0 && unshare(CLONE_NEWUSER) != 0) return kChildSkipped;
        if (chroot(jail.c_str()) != 0 || chdir("/") != 0) return kChildSkipped;
        for (const char* value : {"/", "//", "/.", "/..", " / \r\n", "/one/..", "."}) {
            CleanTempDirectory(value);
        }
        return 0;
    });
    if (result == kChildSkipped) GTEST_SKIP() << "no chroot available to run this safely";
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(fs::exists(temp + "/a.tmp"));
    EXPECT_TRUE(fs::exists(temp + "/one/two/file2"));
    EXPECT_TRUE(fs::exists(temp + "/empty"));
}

// An entry that cannot be deleted stays, with the directories that hold it;
// everything else goes. As root no permission stops a deletion, so the
// undeletable file sits on a read-only bind mount in a private mount
// namespace of a child; otherwise its directory loses its write permission.
TEST_F(TempCleanupTest, UndeletableFileSurvivesWithItsParents) {
    FillTemp();
    const std::string locked = temp + "/one/locked";
    WriteFile(locked + "/keep");
    WriteFile(temp + "/one/gone");

    const int result = InChild([&] {
        if (geteuid() == 0) {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(locked.c_str(), locked.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount(nullptr, locked.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                return kChildSkipped;
            }
        } else if (chmod(locked.c_str(), 0555) != 0) {
            return kChildSkipped;
        }
        CleanTempDirectory(temp);
        return 0;
    });
    if (result == kChildSkipped) GTEST_SKIP() << "cannot make an undeletable file here";
    ASSERT_EQ(result, 0);

    EXPECT_TRUE(fs::exists(locked + "/keep"));
    std::vector<std::string> top = Entries(temp);
    EXPECT_EQ(top, std::vector<std::string>{"one"});
    EXPECT_EQ(Entries(temp + "/one"), std::vector<std::string>{"locked"});
}

// A read-only file (mode 0444, no write bit) survives with the directories
// that hold it, whatever rights the server has; everything else goes.
TEST_F(TempCleanupTest, ReadOnlyFilesSurviveWithTheirParents) {
    FillTemp();
    WriteFile(temp + "/one/two/kept.txt", "read-only");
    WriteFile(temp + "/top-kept");
    WriteFile(temp + "/owner-only-read");
    WriteFile(temp + "/writable-by-group");
    ASSERT_EQ(chmod((temp + "/one/two/kept.txt").c_str(), 0444), 0);
    ASSERT_EQ(chmod((temp + "/top-kept").c_str(), 0444), 0);
    ASSERT_EQ(chmod((temp + "/owner-only-read").c_str(), 0400), 0);
    ASSERT_EQ(chmod((temp + "/writable-by-group").c_str(), 0464), 0);

    CleanTempDirectory(temp);

    std::vector<std::string> top = Entries(temp);
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"one", "owner-only-read", "top-kept"}));
    EXPECT_EQ(Entries(temp + "/one"), std::vector<std::string>{"two"});
    EXPECT_EQ(Entries(temp + "/one/two"), std::vector<std::string>{"kept.txt"});
}

}  // namespace
