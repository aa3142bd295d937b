// Physical paths on Windows: '\' between components, '/' read as one as
// well, and roots of drives, of the current drive and of shares kept whole.
#include "platform/path.h"

#include <gtest/gtest.h>

namespace {

// Checks the path helpers against literal strings: how a path is joined, searched and split, and
// then which directory is left once the last component is cut off. The tests share no state, so
// their order does not matter.
TEST(WindowsPath, TheSeparatorIsTheBackslashAndBothAreFound) {
    EXPECT_EQ(platform::PathSeparator(), '\\');
    EXPECT_EQ(platform::PathJoin("C:\\site", "index.html"), "C:\\site\\index.html");
    // In C:\a/bc the separators are at 2 and 4; the last one wins whichever way it leans.
    EXPECT_EQ(platform::PathLastSeparator("C:\\a/bc"), 4u);
    EXPECT_EQ(platform::PathLastSeparator("C:/a\\bc"), 4u);
    EXPECT_EQ(platform::PathLastSeparator("name"), std::string::npos);
    EXPECT_EQ(platform::PathFileName("C:\\site/x.exe"), "x.exe");
    // The drive colon is no separator, so a drive-relative name comes back whole.
    EXPECT_EQ(platform::PathFileName("C:x.exe"), "C:x.exe");
}

TEST(WindowsPath, TheDirectoryOfAPathKeepsItsRoot) {
    struct Case {
        const char* path;
        const char* directory;
    };
    // A separator before the last component is dropped, except where it belongs to a root:
    // C:\site\x.exe gives C:\site, but C:\x.exe gives C:\, since C: alone would mean the drive's
    // current directory.
    const Case cases[] = {
        {"C:\\site\\x.exe", "C:\\site"},
        {"C:\\site\\", "C:\\site"},
        {"C:/site/x.exe", "C:/site"},
        {"C:\\x.exe", "C:\\"},
        {"C:\\", "C:\\"},
        {"C:/x", "C:/"},
        {"C:x.exe", "C:"},
        {"C:dir\\x.exe", "C:dir"},
        {"\\x.exe", "\\"},
        {"\\dir\\x.exe", "\\dir"},
        {"\\\\server\\share\\x.exe", "\\\\server\\share\\"},
        {"\\\\server\\share\\dir\\x.exe", "\\\\server\\share\\dir"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"\\\\?\\C:\\x.exe", "\\\\?\\C:\\"},
        {"\\\\?\\C:\\dir\\x.exe", "\\\\?\\C:\\dir"},
        {"\\\\?\\UNC\\server\\share\\x.exe", "\\\\?\\UNC\\server\\share\\"},
        {"x.exe", ""},
        {"dir\\x.exe", "dir"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::PathDirectory(c.path), c.directory) << c.path;
}

}  // namespace
