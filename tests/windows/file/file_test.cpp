// Files for the responders on Windows: attributes, files opened for reading
// with their size and last-write time, and everything that is no disk file
// (a device such as NUL or CON, a pipe, a directory) told apart from one.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/disk_space.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "support/win32_test_support.h"

namespace {

using win32_test::Wide;

class WindowsFile : public win32_test::ScratchDirectory {};

TEST_F(WindowsFile, AttributesTellDirectoriesFilesAndMissingPaths) {
    ASSERT_TRUE(win32_test::WriteFile(Path("a.html"), "hello"));
    ASSERT_TRUE(CreateDirectoryW(Wide(Path("docs")).c_str(), nullptr));
    EXPECT_EQ(platform::FileAttributes(Path("a.html")), platform::kFileAttributeNormal);
    EXPECT_EQ(platform::FileAttributes(Path("docs")), platform::kFileAttributeDirectory);
    EXPECT_EQ(platform::FileAttributes(dir + "/a.html"), platform::kFileAttributeNormal);

    EXPECT_EQ(platform::FileAttributes(Path("missing.html")), platform::kFileAttributesInvalid);
    EXPECT_EQ(platform::LastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(platform::FileAttributes(Path("nodir\\x.html")), platform::kFileAttributesInvalid);
    EXPECT_EQ(platform::LastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(WindowsFile, APathHoldingANulNeverExists) {
    ASSERT_TRUE(win32_test::WriteFile(Path("a.html"), "hello"));
    const std::string cut = Path("a.html") + std::string(1, '\0') + ".exe";
    EXPECT_EQ(platform::FileAttributes(cut), platform::kFileAttributesInvalid);
    EXPECT_EQ(platform::LastError(), ERROR_INVALID_NAME);
    platform::FileInfo info;
    EXPECT_EQ(platform::FileOpenRead(cut, info), platform::kInvalidFile);
    EXPECT_EQ(platform::LastError(), ERROR_INVALID_NAME);
}

TEST_F(WindowsFile, AnOpenedFileGivesItsSizeTimeAndBytes) {
    const std::string bytes(10000, 'k');
    ASSERT_TRUE(win32_test::WriteFile(Path("big.bin"), bytes));
    // A last-write time the test sets, 2001-09-09 01:46:40 UTC and 0.1234567 s.
    const uint64_t when = (1000000000ull + 11644473600ull) * 10000000ull + 1234567;
    HANDLE writer = CreateFileW(Wide(Path("big.bin")).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    FILETIME time{static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
    ASSERT_TRUE(SetFileTime(writer, nullptr, nullptr, &time));
    CloseHandle(writer);

    platform::FileInfo info;
    platform::FileHandle file = platform::FileOpenRead(Path("big.bin"), info);
    ASSERT_NE(file, platform::kInvalidFile) << platform::LastError();
    EXPECT_TRUE(info.diskFile);
    EXPECT_EQ(info.size, bytes.size());
    EXPECT_EQ(info.lastWriteTime, when);

    std::string read;
    char chunk[4096];
    for (long n; (n = platform::FileRead(file, chunk, sizeof chunk)) > 0;) read.append(chunk, static_cast<size_t>(n));
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(platform::FileRead(file, chunk, sizeof chunk), 0) << "the end reads as 0 again";
    platform::FileClose(file);
    platform::FileClose(platform::kInvalidFile);  // left alone
}

TEST_F(WindowsFile, AnOpenFileIsKeptFromProgramsAndFromWriters) {
    ASSERT_TRUE(win32_test::WriteFile(Path("a.html"), "hello"));
    platform::FileHandle file = platform::FileOpenRead(Path("a.html"));
    ASSERT_NE(file, platform::kInvalidFile);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(file, &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "no program the server starts may get it";
    // Readers share it; a writer has to wait until it is sent.
    HANDLE reader = CreateFileW(Wide(Path("a.html")).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    HANDLE writer = CreateFileW(Wide(Path("a.html")).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    platform::FileClose(file);
}

// A device name opens the device, wherever the path puts it: the handle
// must not pass as a disk file, or the responder would send from it.
TEST_F(WindowsFile, DevicesAndPipesAreNoDiskFiles) {
    struct Device {
        const char* name;
        bool opens;  // documented to open the device in any directory
    };
    const Device devices[] = {{"NUL", true}, {"nul", true}, {"CON", false},     {"NUL.html", false},
                              {"COM1", false}, {"AUX", false}, {"con.exe", false}};
    for (const Device& device : devices) {
        SCOPED_TRACE(device.name);
        platform::FileInfo info;
        info.diskFile = true;
        platform::FileHandle file = platform::FileOpenRead(Path(device.name), info);
        if (file == platform::kInvalidFile) {
            // Nothing can be sent from what does not open (CON without a
            // console, a port that is not there).
            EXPECT_FALSE(device.opens) << platform::LastError();
            continue;
        }
        EXPECT_FALSE(info.diskFile);
        platform::FileClose(file);
    }

    // The device namespace is refused before anything is opened.
    for (const std::string name : {"\\\\.\\NUL", "\\\\.\\C:", "\\\\?\\GLOBALROOT\\Device\\Null", "\\??\\C:\\x",
                                   "//./NUL"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::FileOpenRead(name), platform::kInvalidFile);
        EXPECT_EQ(platform::LastError(), ERROR_INVALID_NAME);
        EXPECT_EQ(platform::FileAttributes(name), platform::kFileAttributesInvalid);
    }
    // A long path is a file's name all the same.
    ASSERT_TRUE(win32_test::WriteFile(Path("a.html"), "hello"));
    platform::FileInfo info;
    platform::FileHandle file = platform::FileOpenRead("\\\\?\\" + Path("a.html"), info);
    ASSERT_NE(file, platform::kInvalidFile) << platform::LastError();
    EXPECT_TRUE(info.diskFile);
    EXPECT_EQ(info.size, 5u);
    platform::FileClose(file);

    // A device opens, but is no file to send.
    file = platform::FileOpenRead("NUL", info);
    ASSERT_NE(file, platform::kInvalidFile) << platform::LastError();
    EXPECT_FALSE(info.diskFile);
    platform::FileClose(file);
}

TEST_F(WindowsFile, ADirectoryCannotBeOpenedAsAFile) {
    ASSERT_TRUE(CreateDirectoryW(Wide(Path("docs")).c_str(), nullptr));
    EXPECT_EQ(platform::FileOpenRead(Path("docs")), platform::kInvalidFile);
    EXPECT_EQ(platform::LastError(), ERROR_ACCESS_DENIED);
}

TEST_F(WindowsFile, DiskSpaceOfTheVolumeThatHoldsADirectory) {
    platform::DiskSpace space;
    ASSERT_TRUE(platform::DiskSpaceQuery(dir, space)) << platform::LastError();
    EXPECT_GT(space.total, 0u);
    EXPECT_LE(space.available, space.total);
    ULARGE_INTEGER available;
    ULARGE_INTEGER total;
    ASSERT_TRUE(GetDiskFreeSpaceExW(Wide(dir).c_str(), &available, &total, nullptr));
    EXPECT_EQ(space.total, total.QuadPart);

    EXPECT_FALSE(platform::DiskSpaceQuery(Path("missing\\deeper"), space));
    EXPECT_NE(platform::LastError(), 0);
    EXPECT_FALSE(platform::DiskSpaceQuery(dir + std::string(1, '\0'), space));
    EXPECT_EQ(platform::LastError(), ERROR_INVALID_NAME);
}

}  // namespace
