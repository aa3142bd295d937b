// Modules through the system's loader: the loader's codes for a missing
// file, a file that is no module, a missing import and a missing
// dependency; exports found and not found; and one key for every way of
// writing a module's path.
#include "platform/module.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/last_error.h"
#include "support/win32_test_support.h"

namespace {

using win32_test::Fixture;
using win32_test::Wide;

class WindowsModule : public win32_test::ScratchDirectory {};

TEST_F(WindowsModule, AModuleLoadsItsExportsAreFoundAndItIsFreed) {
    void* module = platform::ModuleLoad(Fixture("fault_module.dll"));
    ASSERT_NE(module, nullptr) << platform::LastError() << " " << platform::ModuleLoadErrorText();
    EXPECT_EQ(platform::ModuleLoadErrorText(), "");
    auto add = reinterpret_cast<int (*)(int, int)>(platform::ModuleFind(module, "Add"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 40), 42);
    EXPECT_EQ(platform::ModuleFind(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(platform::ModuleFind(nullptr, "Add"), nullptr);
    EXPECT_TRUE(platform::ModuleFree(module));
    EXPECT_FALSE(platform::ModuleFree(nullptr));
}

TEST_F(WindowsModule, AFailedLoadKeepsTheLoadersCode) {
    ASSERT_TRUE(win32_test::WriteFile(Path("text.dll"), "this is not a module\r\n"));
    ASSERT_TRUE(win32_test::WriteFile(Path("empty.dll"), ""));
    // The user without the module it imports from.
    ASSERT_TRUE(CopyFileW(Wide(Fixture("part\\import_user.dll")).c_str(), Wide(Path("alone.dll")).c_str(), FALSE));
    struct Case {
        std::string path;
        int code;
    };
    const Case cases[] = {
        // A dependency that cannot be found: the module counts as missing.
        // (First: once a module of that name is loaded, it is used.)
        {Path("alone.dll"), platform::kErrorModuleNotFound},
        {Path("missing.dll"), platform::kErrorModuleNotFound},
        {Path("nodir\\missing.dll"), platform::kErrorModuleNotFound},
        {Path("text.dll"), platform::kErrorBadExeFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        platform::LastErrorSet(0);
        EXPECT_EQ(platform::ModuleLoad(c.path), nullptr);
        EXPECT_EQ(platform::LastError(), c.code);
        EXPECT_NE(platform::ModuleLoadErrorText(), "");
    }

    // The module it imports from is found beside it, without one of the
    // functions it imports.
    void* partial = platform::ModuleLoad(Fixture("part\\import_user.dll"));
    if (win32_test::UnderWine()) {
        // Wine 8 differs from Windows: it binds the missing import to a stub
        // and loads the module.
        EXPECT_NE(partial, nullptr);
    } else {
        EXPECT_EQ(partial, nullptr);
        EXPECT_EQ(platform::LastError(), platform::kErrorProcedureNotFound);
    }
    if (partial != nullptr) platform::ModuleFree(partial);

    // An empty file cannot be mapped as a section at all: its code is the
    // mapping's (Wine 8 gives 193), so only the failure is checked.
    EXPECT_EQ(platform::ModuleLoad(Path("empty.dll")), nullptr);
    EXPECT_NE(platform::LastError(), 0);

    // The text is this thread's last failure's; a load that works clears it.
    void* module = platform::ModuleLoad(Fixture("fault_module.dll"));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(platform::ModuleLoadErrorText(), "");
    platform::ModuleFree(module);
}

// Every spelling of one file gives one key: the full path in its short
// form, lower-cased, so the module is loaded once.
TEST_F(WindowsModule, EveryWayOfWritingAPathGivesOneKey) {
    ASSERT_TRUE(CreateDirectoryW(Wide(Path("Long Directory Name")).c_str(), nullptr));
    const std::string file = Path("Long Directory Name\\Extension Module.DLL");
    ASSERT_TRUE(CopyFileW(Wide(Fixture("fault_module.dll")).c_str(), Wide(file).c_str(), FALSE));
    wchar_t shortForm[MAX_PATH];
    ASSERT_GT(GetShortPathNameW(Wide(file).c_str(), shortForm, MAX_PATH), 0u);
    const std::string key = platform::ModuleKey(file);

    // Lower case, and in the short form the system gives for the file.
    std::wstring expected = shortForm;
    CharLowerBuffW(expected.data(), static_cast<DWORD>(expected.size()));
    EXPECT_EQ(key, win32_test::Utf8(expected));
    EXPECT_EQ(key.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << key;
    EXPECT_EQ(key.find(' '), std::string::npos) << "no long component is left: " << key;

    std::string upper = file;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string slashes = file;
    for (char& c : slashes) c = c == '\\' ? '/' : c;
    const std::string spellings[] = {
        upper,
        slashes,
        win32_test::Utf8(shortForm),
        Path("Long Directory Name\\.\\..\\Long Directory Name\\extension module.dll"),
    };
    for (const std::string& spelling : spellings) EXPECT_EQ(platform::ModuleKey(spelling), key) << spelling;

    // The key is a name the module loads under.
    void* module = platform::ModuleLoad(key);
    ASSERT_NE(module, nullptr) << platform::LastError();
    platform::ModuleFree(module);

    // A missing file keeps its full path, lower-cased: the load that
    // follows fails and names it.
    const std::string missing = platform::ModuleKey(Path("Long Directory Name\\..\\Missing.DLL"));
    std::string lowerDir = dir;
    CharLowerBuffA(lowerDir.data(), static_cast<DWORD>(lowerDir.size()));
    EXPECT_EQ(missing, lowerDir + "\\missing.dll");
}

TEST_F(WindowsModule, ARelativePathIsMadeFull) {
    ASSERT_TRUE(CopyFileW(Wide(Fixture("fault_module.dll")).c_str(), Wide(Path("rel.dll")).c_str(), FALSE));
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(Wide(dir).c_str()));
    const std::string relative = platform::ModuleKey("rel.dll");
    const std::string full = platform::ModuleKey(Path("rel.dll"));
    SetCurrentDirectoryW(previous);
    EXPECT_EQ(relative, full);
    EXPECT_EQ(full.substr(1, 2), ":\\");
}

}  // namespace
