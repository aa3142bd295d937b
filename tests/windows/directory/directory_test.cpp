// Directories through handles on Windows: the listing with its flags, entries
// opened and removed by name relative to their parent's handle, a reparse
// point never entered, a read-only file and a full directory kept, and the
// root of a volume recognised.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/last_error.h"
#include "support/win32_test_support.h"

namespace {

using win32_test::Wide;

class WindowsDirectory : public win32_test::ScratchDirectory {
protected:
    void MakeDirectory(const std::string& name) { ASSERT_TRUE(CreateDirectoryW(Wide(Path(name)).c_str(), nullptr)); }
    void MakeFile(const std::string& name) { ASSERT_TRUE(win32_test::WriteFile(Path(name), "x")); }
    void MakeReadOnly(const std::string& name) {
        ASSERT_TRUE(SetFileAttributesW(Wide(Path(name)).c_str(), FILE_ATTRIBUTE_READONLY));
    }

    std::map<std::string, platform::DirectoryEntry> List(platform::DirectoryHandle directory) {
        std::vector<platform::DirectoryEntry> entries;
        EXPECT_TRUE(platform::DirectoryList(directory, entries)) << platform::LastError();
        std::map<std::string, platform::DirectoryEntry> byName;
        for (const platform::DirectoryEntry& entry : entries) byName[entry.name] = entry;
        EXPECT_EQ(byName.size(), entries.size()) << "each name once";
        return byName;
    }
};

// A mount point (junction) at name, naming target; false where the system
// cannot make one.
bool MakeJunction(const std::wstring& name, const std::wstring& target) {
    if (!CreateDirectoryW(name.c_str(), nullptr)) return false;
    HANDLE link = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (link == INVALID_HANDLE_VALUE) return false;
    // The mount point's reparse data: the tag, the sizes, then the
    // substitute name ("\??\" and the target) and an empty print name.
    const std::wstring substitute = L"\\??\\" + target;
    const WORD substituteBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    std::vector<char> data(8 + 8 + substituteBytes + 2 * sizeof(wchar_t), 0);
    auto put16 = [&data](size_t at, WORD value) { memcpy(data.data() + at, &value, sizeof value); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(data.data(), &tag, sizeof tag);
    put16(4, static_cast<WORD>(data.size() - 8));
    put16(8, 0);
    put16(10, substituteBytes);
    put16(12, substituteBytes + sizeof(wchar_t));
    put16(14, 0);
    memcpy(data.data() + 16, substitute.data(), substituteBytes);
    DWORD returned = 0;
    const BOOL made = DeviceIoControl(link, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                      nullptr, 0, &returned, nullptr);
    CloseHandle(link);
    if (!made) RemoveDirectoryW(name.c_str());
    return made;
}

TEST_F(WindowsDirectory, TheListingHoldsEveryEntryWithItsKind) {
    MakeDirectory("sub");
    MakeFile("a.txt");
    MakeFile("kept.txt");
    MakeReadOnly("kept.txt");
    MakeFile("\xE4\xB8\xAD\xE6\x96\x87.txt");  // 中文.txt
    platform::DirectoryHandle directory = platform::DirectoryOpen(dir);
    ASSERT_NE(directory, platform::kInvalidDirectory) << platform::LastError();
    auto entries = List(directory);
    EXPECT_EQ(entries.size(), 6u);
    for (const char* name : {".", "..", "sub"}) {
        ASSERT_TRUE(entries.count(name)) << name;
        EXPECT_TRUE(entries[name].isDirectory) << name;
        EXPECT_FALSE(entries[name].isReadOnly) << name;
    }
    EXPECT_FALSE(entries["a.txt"].isDirectory);
    EXPECT_FALSE(entries["a.txt"].isReadOnly);
    EXPECT_TRUE(entries["kept.txt"].isReadOnly);
    EXPECT_TRUE(entries.count("\xE4\xB8\xAD\xE6\x96\x87.txt"));
    // Listed again from the start.
    EXPECT_EQ(List(directory).size(), 6u);
    platform::DirectoryClose(directory);
}

TEST_F(WindowsDirectory, EntriesAreOpenedAndRemovedByTheirNameInTheParent) {
    MakeDirectory("sub");
    MakeFile("sub\\inner.txt");
    MakeFile("a.txt");
    platform::DirectoryHandle directory = platform::DirectoryOpen(dir);
    ASSERT_NE(directory, platform::kInvalidDirectory);

    platform::DirectoryHandle sub = platform::DirectoryOpenAt(directory, "sub");
    ASSERT_NE(sub, platform::kInvalidDirectory) << platform::LastError();
    EXPECT_TRUE(List(sub).count("inner.txt"));
    EXPECT_FALSE(platform::DirectoryRemove(directory, "sub", true)) << "not empty yet";
    EXPECT_EQ(platform::LastError(), ERROR_DIR_NOT_EMPTY);
    ASSERT_TRUE(platform::DirectoryRemove(sub, "inner.txt", false)) << platform::LastError();
    platform::DirectoryClose(sub);
    ASSERT_TRUE(platform::DirectoryRemove(directory, "sub", true)) << platform::LastError();
    EXPECT_FALSE(win32_test::Exists(Path("sub")));

    // A file is no directory, and a directory is not removed as a file.
    MakeDirectory("dir2");
    EXPECT_EQ(platform::DirectoryOpenAt(directory, "a.txt"), platform::kInvalidDirectory);
    EXPECT_EQ(platform::LastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(platform::DirectoryRemove(directory, "dir2", false));
    EXPECT_TRUE(win32_test::Exists(Path("dir2")));
    EXPECT_FALSE(platform::DirectoryRemove(directory, "a.txt", true));
    EXPECT_TRUE(win32_test::Exists(Path("a.txt")));

    // A name never walks further than the parent.
    for (const std::string& name :
         std::vector<std::string>{"..", ".", "dir2\\..\\a.txt", "dir2/x", "", std::string("a.txt\0x", 7)}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::DirectoryOpenAt(directory, name), platform::kInvalidDirectory);
        EXPECT_EQ(platform::LastError(), ERROR_INVALID_NAME);
        EXPECT_FALSE(platform::DirectoryRemove(directory, name, false));
        EXPECT_EQ(platform::LastError(), ERROR_INVALID_NAME);
    }
    EXPECT_TRUE(win32_test::Exists(Path("a.txt")));
    EXPECT_EQ(platform::DirectoryOpenAt(directory, "missing"), platform::kInvalidDirectory);
    EXPECT_EQ(platform::LastError(), ERROR_FILE_NOT_FOUND);
    platform::DirectoryClose(directory);
}

TEST_F(WindowsDirectory, AReadOnlyFileIsNotRemoved) {
    MakeFile("kept.txt");
    MakeReadOnly("kept.txt");
    platform::DirectoryHandle directory = platform::DirectoryOpen(dir);
    ASSERT_NE(directory, platform::kInvalidDirectory);
    EXPECT_FALSE(platform::DirectoryRemove(directory, "kept.txt", false));
    EXPECT_EQ(platform::LastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(win32_test::Exists(Path("kept.txt")));
    platform::DirectoryClose(directory);
}

TEST_F(WindowsDirectory, OpeningAPathThatIsNoDirectoryFails) {
    MakeFile("a.txt");
    EXPECT_EQ(platform::DirectoryOpen(Path("a.txt")), platform::kInvalidDirectory);
    EXPECT_EQ(platform::LastError(), ERROR_DIRECTORY);
    EXPECT_EQ(platform::DirectoryOpen(Path("missing")), platform::kInvalidDirectory);
    EXPECT_EQ(platform::LastError(), ERROR_FILE_NOT_FOUND);
}

// A junction is listed as no directory, is never entered, and is removed
// as the link it is: what it names stays whole.
TEST_F(WindowsDirectory, AJunctionIsNeverEnteredAndRemovedItself) {
    MakeDirectory("outside");
    MakeFile("outside\\precious.txt");
    MakeDirectory("walk");
    if (!MakeJunction(Wide(Path("walk\\link")), Wide(Path("outside")))) {
        // Wine 8 differs from Windows here: FSCTL_SET_REPARSE_POINT fails
        // with 50 and CreateSymbolicLinkW returns TRUE without making a
        // link, so no reparse point can be made from a Windows program.
        // The walk past a link that Linux made is tested from the harness
        // (cleanup_test.py).
        GTEST_SKIP() << "no junction can be made here (error " << GetLastError() << ")";
    }
    platform::DirectoryHandle walk = platform::DirectoryOpen(Path("walk"));
    ASSERT_NE(walk, platform::kInvalidDirectory);
    auto entries = List(walk);
    ASSERT_TRUE(entries.count("link"));
    EXPECT_FALSE(entries["link"].isDirectory);
    EXPECT_EQ(platform::DirectoryOpenAt(walk, "link"), platform::kInvalidDirectory);
    EXPECT_EQ(platform::LastError(), ERROR_CANT_RESOLVE_FILENAME);
    EXPECT_TRUE(platform::DirectoryRemove(walk, "link", false)) << platform::LastError();
    EXPECT_FALSE(win32_test::Exists(Path("walk\\link")));
    EXPECT_TRUE(win32_test::Exists(Path("outside\\precious.txt")));
    platform::DirectoryClose(walk);
}

TEST_F(WindowsDirectory, OnlyTheRootOfAVolumeIsTheRoot) {
    struct Case {
        std::string path;
        bool root;
    };
    const Case cases[] = {{"C:\\", true}, {"Z:\\", true}, {"C:\\windows", false}, {dir, false}, {dir + "\\..", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        platform::DirectoryHandle directory = platform::DirectoryOpen(c.path);
        ASSERT_NE(directory, platform::kInvalidDirectory) << platform::LastError();
        EXPECT_EQ(platform::DirectoryIsRoot(directory), c.root);
        platform::DirectoryClose(directory);
    }
}

}  // namespace
