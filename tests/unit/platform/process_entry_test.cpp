// What the process entry and the responders ask the layer about paths and
// exit codes, as the POSIX twin answers.
#include <gtest/gtest.h>

#include <string>

#include "platform/path.h"
#include "platform/process_info.h"

namespace {

TEST(Path, DirectoryFileNameAndJoinWithTheSlash) {
    struct Case {
        const char* path;
        const char* directory;
        const char* fileName;
    };
    const Case cases[] = {
        {"/opt/korvane/korvane", "/opt/korvane", "korvane"},
        {"/korvane", "/", "korvane"},
        {"relative/dir/x.exe", "relative/dir", "x.exe"},
        {"x.exe", "", "x.exe"},
        {"/html/dir/", "/html/dir", ""},
        {"C:\\site\\x.bat", "", "C:\\site\\x.bat"},  // a backslash is a file name's byte here
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::PathDirectory(c.path), c.directory) << c.path;
        EXPECT_EQ(platform::PathFileName(c.path), c.fileName) << c.path;
    }
    EXPECT_EQ(platform::PathSeparator(), '/');
    EXPECT_EQ(platform::PathJoin("/opt", "korvane"), "/opt/korvane");
    // Joined as they are: no separator is dropped or added beyond the one.
    EXPECT_EQ(platform::PathJoin("", "korvane"), "/korvane");
    EXPECT_EQ(platform::PathJoin("/html/", "index.html"), "/html//index.html");
}

TEST(ExitCode, AnErrorCodeWhereAnExitStatusHoldsIt) {
    struct Case {
        int code;
        int exitCode;
    };
    const Case cases[] = {{1, 1}, {5, 5}, {255, 255}, {256, 1}, {1063, 1}, {10048, 1}, {0, 1}, {-2, 1}};
    for (const Case& c : cases) EXPECT_EQ(platform::ExitCodeOfError(c.code), c.exitCode) << c.code;
}

}  // namespace
