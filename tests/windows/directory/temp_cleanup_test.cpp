// The start-up cleanup of the temporary directory on Windows, the server's
// own CleanTempDirectory over the twin's directory calls: everything below
// goes, the directory stays, a read-only file stays with its parents.
#include "host/temp_cleanup.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/win32_test_support.h"

namespace {

using win32_test::Exists;
using win32_test::Wide;

// Each test calls Tree first, then runs CleanTempDirectory on the fixture's dir and looks at what
// is left with Exists.
class WindowsTempCleanup : public win32_test::ScratchDirectory {
protected:
    void Tree() {
        // Parents come before their children, because CreateDirectoryW creates only the last part
        // of a path.
        for (const char* name : {"one", "one\\two", "one\\two\\three", "keep", "keep\\deeper", "empty"}) {
            ASSERT_TRUE(CreateDirectoryW(Wide(Path(name)).c_str(), nullptr)) << name;
        }
        for (const char* name : {"a.txt", "kv1234.tmp", "one\\b.txt", "one\\two\\c.txt", "one\\two\\three\\d.txt",
                                 "keep\\e.txt", "keep\\deeper\\kept.txt"}) {
            ASSERT_TRUE(win32_test::WriteFile(Path(name), "x")) << name;
        }
        // Set last, since a read-only file can no longer be opened for writing. Windows refuses to
        // delete such a file, so keep\deeper and keep are never empty and cannot be removed
        // either.
        ASSERT_TRUE(SetFileAttributesW(Wide(Path("keep\\deeper\\kept.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
    }
};

TEST_F(WindowsTempCleanup, EverythingBelowGoesExceptAReadOnlyFileAndItsParents) {
    Tree();
    CleanTempDirectory(dir);
    EXPECT_TRUE(Exists(dir));
    // "one" can only go once its three levels are emptied from the bottom up. keep\e.txt shows
    // that files are still deleted in a directory that has to stay.
    for (const char* gone : {"a.txt", "kv1234.tmp", "one", "empty", "keep\\e.txt"}) EXPECT_FALSE(Exists(Path(gone))) << gone;
    EXPECT_TRUE(Exists(Path("keep\\deeper\\kept.txt")));
}

TEST_F(WindowsTempCleanup, APathOfBlanksDeletesNothingAndBlanksAroundAreTrimmed) {
    Tree();
    // Tree has filled dir by now, so a.txt still being there shows that neither blank path was
    // taken for it.
    CleanTempDirectory("   \t ");
    CleanTempDirectory("");
    EXPECT_TRUE(Exists(Path("a.txt")));
    CleanTempDirectory(" " + dir + " \r\n");
    EXPECT_FALSE(Exists(Path("a.txt")));
    EXPECT_FALSE(Exists(Path("one")));
    EXPECT_TRUE(Exists(dir));
}

}  // namespace
