// One file has one key however its path is written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "http/isapi/extension_registry.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

class ExtensionKey : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path.empty());
        // The directory itself may be reached through a link (/tmp often is).
        root = fs::canonical(scratch.path).string();
        fs::create_directories(root + "/sub");
        std::ofstream(root + "/sub/x.dll") << "not really a module";
        fs::create_symlink(root + "/sub/x.dll", root + "/link.dll");
        fs::create_directory_symlink(root + "/sub", root + "/sublink");
    }
    ScratchDir scratch{"korvane-key"};
    std::string root;
};

TEST_F(ExtensionKey, EverySpellingOfOneFileGivesItsCanonicalPath) {
    const std::string key = root + "/sub/x.dll";
    const std::string spellings[] = {
        root + "/sub/x.dll",         root + "/sub/./x.dll",       root + "/sub/../sub/x.dll",
        root + "//sub///x.dll",      root + "/link.dll",          root + "/sublink/x.dll",
        root + "/sublink/../link.dll",
    };
    for (const std::string& spelling : spellings) {
        EXPECT_EQ(MakeExtensionKey(spelling), key) << spelling;
    }
}

TEST_F(ExtensionKey, ARelativePathIsMadeAbsolute) {
    fs::path previous = fs::current_path();
    fs::current_path(root + "/sub");
    std::string relative = MakeExtensionKey("x.dll");
    std::string missing = MakeExtensionKey("nosuch.dll");
    fs::current_path(previous);
    EXPECT_EQ(relative, root + "/sub/x.dll");
    EXPECT_EQ(missing, root + "/sub/nosuch.dll");
}

TEST_F(ExtensionKey, LetterCaseNamesAnotherFile) {
    // File names are case-sensitive here: X.DLL is not x.dll, and a path
    // that does not resolve keeps its spelling.
    EXPECT_EQ(MakeExtensionKey(root + "/sub/X.DLL"), root + "/sub/X.DLL");
    EXPECT_NE(MakeExtensionKey(root + "/sub/X.DLL"), MakeExtensionKey(root + "/sub/x.dll"));
}

}  // namespace
