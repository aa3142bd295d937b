// What the process entry and the logs ask the layer about the process
// itself, under Wine: its executable and current directory, exit codes,
// the handle limit, held stop requests, the environment block, local time
// by the system's zone, and log files opened for appending.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/descriptor_limit.h"
#include "platform/environment.h"
#include "platform/last_error.h"
#include "platform/local_time.h"
#include "platform/log_file.h"
#include "platform/process_info.h"
#include "platform/win32/wide_text.h"

namespace {

using namespace std::string_literals;

std::wstring Wide(const std::string& text) { return platform::WideTextOf(text); }

// A fresh directory below the system's temporary directory, removed with
// what it holds.
class TempDirectory {
public:
    TempDirectory() {
        wchar_t base[MAX_PATH];
        ::GetTempPathW(MAX_PATH, base);
        // The process id keeps test runs at the same time apart, and the counter keeps directories
        // within one run apart, as in "korvane-test-4711-1". GetTempPathW ends its path with a
        // backslash, so none is added.
        path = platform::Utf8TextOf(base) + "korvane-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
               std::to_string(++count);
        // An ASSERT cannot be used in a constructor, because it returns from the function; a
        // failure is recorded and the test goes on.
        EXPECT_TRUE(::CreateDirectoryW(Wide(path).c_str(), nullptr)) << ::GetLastError();
    }
    ~TempDirectory() {
        WIN32_FIND_DATAW entry;
        // The pattern also finds "." and "..", on which DeleteFileW simply fails. Subdirectories
        // are not emptied or removed either, so a test that creates one must remove it first, or
        // RemoveDirectoryW finds the directory not empty.
        HANDLE find = ::FindFirstFileW(Wide(path + "\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                ::DeleteFileW((Wide(path) + L"\\" + entry.cFileName).c_str());
            } while (::FindNextFileW(find, &entry));
            ::FindClose(find);
        }
        ::RemoveDirectoryW(Wide(path).c_str());
    }
    std::string path;

private:
    static inline int count = 0;
};

// Opened as binary so that CR LF arrives unchanged. A file that cannot be opened gives the same
// empty text as an empty file.
std::string ReadFile(const std::string& path) {
    std::string text;
    FILE* file = _wfopen(Wide(path).c_str(), L"rb");
    if (file == nullptr) return text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

TEST(ProcessInfo, ExecutablePathIsThisProgramsFullPath) {
    const std::string path = platform::ExecutablePath();
    wchar_t system[32768];
    const DWORD length = ::GetModuleFileNameW(nullptr, system, 32768);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(path, platform::Utf8TextOf(std::wstring_view(system, length)));
    ASSERT_GT(path.size(), 3u);
    EXPECT_EQ(path.substr(1, 2), ":\\");
    // Tied to the name the test program is built under; renaming that program means changing this
    // line.
    EXPECT_EQ(path.substr(path.rfind('\\') + 1), "test_win32_process_info.exe");
}

TEST(ProcessInfo, CurrentDirectoryTakesAnyNameAndReportsAMissingOne) {
    // The current directory belongs to the whole process and Windows does not remove a directory
    // that is current. It is therefore put back at the end, before `named` and then `base` are
    // removed.
    wchar_t before[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, before);
    TempDirectory base;
    const std::string named = base.path + "\\\xE6\xAD\xA3\xE5\x9C\xA8 dir";
    ASSERT_TRUE(::CreateDirectoryW(Wide(named).c_str(), nullptr));
    ASSERT_TRUE(platform::CurrentDirectorySet(named)) << platform::LastError();
    wchar_t now[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, now);
    EXPECT_EQ(platform::Utf8TextOf(now), named);
    EXPECT_FALSE(platform::CurrentDirectorySet(base.path + "\\missing"));
    EXPECT_EQ(platform::LastError(), ERROR_FILE_NOT_FOUND);
    // The s suffix keeps the NUL in the string. Cut at the NUL, the path would name the existing
    // base directory and the call would succeed wrongly.
    EXPECT_FALSE(platform::CurrentDirectorySet(base.path + "\0x"s));
    EXPECT_EQ(platform::LastError(), ERROR_INVALID_NAME);
    ::SetCurrentDirectoryW(before);
    ::RemoveDirectoryW(Wide(named).c_str());
}

TEST(ProcessInfo, ExitCodesCarryTheWholeErrorCode) {
    struct Case {
        int code;
        int exitCode;
    };
    // 256 would become 0, a success, if only the low 8 bits were kept; 1063 would become 39. An
    // error code of 0 still gives 1, so that a failure without a code does not look like success.
    const Case cases[] = {{1, 1}, {5, 5}, {256, 256}, {1063, 1063}, {10048, 10048}, {0, 1}};
    for (const Case& c : cases) EXPECT_EQ(platform::ExitCodeOfError(c.code), c.exitCode) << c.code;
}

TEST(ProcessInfo, TheHandleLimitIsTheSystemsMaximum) { EXPECT_EQ(platform::DescriptorLimitRaise(), 16L * 1024 * 1024); }

TEST(ProcessInfo, HeldStopRequestsAlsoKeepErrorBoxesAway) {
    platform::StopRequestsHold();
    // The error mode is a setting of the process, so it can be read back after the call.
    const UINT mode = ::GetErrorMode();
    EXPECT_EQ(mode & SEM_FAILCRITICALERRORS, static_cast<UINT>(SEM_FAILCRITICALERRORS));
    EXPECT_EQ(mode & SEM_NOOPENFILEERRORBOX, static_cast<UINT>(SEM_NOOPENFILEERRORBOX));
    // A module that cannot be found is an error code, not a box.
    EXPECT_EQ(::LoadLibraryW(L"Z:\\korvane-no-such-module.dll"), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// The block as the system gives it, one string per entry.
std::vector<std::string> Entries(const std::string& block) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start < block.size()) {
        const size_t end = block.find('\0', start);
        EXPECT_NE(end, std::string::npos) << "an entry without its NUL";
        // Without this break, npos + 1 would wrap to 0 and the loop would start again from the
        // first entry for ever.
        if (end == std::string::npos) break;
        entries.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

TEST(Environment, SetVariablesReachTheSystemTheRuntimeAndTheBlock) {
    const std::string value = "\xE6\xAD\xA3\xE5\x9C\xA8 caf\xC3\xA9 = x";
    ASSERT_TRUE(platform::EnvironmentSet("KORVANE_TEST_TEXT", value));
    ASSERT_TRUE(platform::EnvironmentSet("KORVANE_TEST_EMPTY", ""));
    wchar_t system[64];
    ASSERT_GT(::GetEnvironmentVariableW(L"KORVANE_TEST_TEXT", system, 64), 0u);
    EXPECT_EQ(platform::Utf8TextOf(system), value);
    // The C runtime keeps its own copy of the environment, which a bare SetEnvironmentVariableW
    // does not update. EnvironmentSet has to reach both.
    const wchar_t* runtime = _wgetenv(L"KORVANE_TEST_TEXT");
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(platform::Utf8TextOf(runtime), value);
    // A variable set to nothing exists, with nothing in it, as on POSIX.
    ::SetLastError(0);
    // The call returns 0 for an empty variable and for a missing one alike. Only the last error,
    // cleared just before, tells them apart.
    EXPECT_EQ(::GetEnvironmentVariableW(L"KORVANE_TEST_EMPTY", system, 64), 0u);
    EXPECT_EQ(::GetLastError(), 0u);

    const std::vector<std::string> entries = Entries(platform::EnvironmentBlock());
    auto has = [&](const std::string& entry) {
        for (const std::string& e : entries) {
            if (e == entry) return true;
        }
        return false;
    };
    EXPECT_TRUE(has("KORVANE_TEST_TEXT=" + value));
    EXPECT_TRUE(has("KORVANE_TEST_EMPTY="));
    // The same entries, in the system's order.
    std::vector<std::string> expected;
    wchar_t* strings = ::GetEnvironmentStringsW();
    // The system's block is a row of NUL-terminated strings ended by an empty one. Each step skips
    // a string and its NUL.
    for (const wchar_t* e = strings; *e != L'\0'; e += wcslen(e) + 1) expected.push_back(platform::Utf8TextOf(e));
    ::FreeEnvironmentStringsW(strings);
    EXPECT_EQ(entries, expected);
}

TEST(Environment, TheHiddenDriveDirectoriesStayInTheBlock) {
    // cmd.exe keeps each drive's current directory in "=X:" variables.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"=Q:", L"Q:\\site"));
    // The name itself begins with '=', so code that split entries at the first '=' would see an
    // empty name here and might drop the entry.
    const std::string block = platform::EnvironmentBlock();
    EXPECT_NE(block.find("=Q:=Q:\\site"s + '\0'), std::string::npos);
    ::SetEnvironmentVariableW(L"=Q:", nullptr);
}

TEST(Environment, RefusesWhatTheSystemCannotHold) {
    // The byte FF never occurs in UTF-8, so the name has no wide form.
    EXPECT_FALSE(platform::EnvironmentSet("KORVANE_\xFF", "x"));
    EXPECT_EQ(platform::LastError(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_FALSE(platform::EnvironmentSet("KORVANE_TEST_NUL", "a\0b"s));
    EXPECT_EQ(platform::LastError(), ERROR_INVALID_PARAMETER);
    // Without a buffer the call returns the size needed, which counts the closing NUL. Zero
    // therefore means that the variable does not exist, not even cut off as "a".
    EXPECT_EQ(::GetEnvironmentVariableW(L"KORVANE_TEST_NUL", nullptr, 0), 0u);
}

TEST(LocalTime, FollowsTheSystemsZoneWithItsDaylightSaving) {
    // ctest runs this under several host zones (Wine's system zone) and says
    // the offsets of 2024-01-15 and 2024-07-15, 12:00 UTC.
    const char* expected = std::getenv("KORVANE_EXPECTED_OFFSETS");
    long winter = 0, summer = 0;
    if (expected != nullptr) {
        // Two offsets in seconds east of UTC, winter first: "3600,7200" stands for one hour and
        // two hours ahead.
        ASSERT_EQ(std::sscanf(expected, "%ld,%ld", &winter, &summer), 2) << expected;
    } else {
        TIME_ZONE_INFORMATION zone;
        // Without the variable the test knows the right answer only for a zone that equals UTC and
        // has no daylight saving; both offsets then stay 0.
        if (::GetTimeZoneInformation(&zone) != TIME_ZONE_ID_UNKNOWN || zone.Bias != 0)
            GTEST_SKIP() << "the zone of this run is not known to the test";
    }
    struct Case {
        std::time_t t;
        long offset;
        int mon;
    };
    const Case cases[] = {{1705320000, winter, 0}, {1721044800, summer, 6}};
    for (const Case& c : cases) {
        const platform::ZonedTime local = platform::LocalTimeOf(c.t);
        EXPECT_EQ(local.eastOfUtcSeconds, c.offset) << c.t;
        const long minutes = 12 * 60 + c.offset / 60;  // the local time of day, in minutes
        // Noon UTC may fall on a neighbouring local day. With an offset of 46800 seconds, minutes
        // is 720 + 780 = 1500, so the shift is 1: the 16th, at 1500 - 1440 = 60 minutes, or 01:00.
        const long dayShift = minutes < 0 ? -1 : (minutes >= 24 * 60 ? 1 : 0);
        EXPECT_EQ(local.fields.tm_year, 124);
        EXPECT_EQ(local.fields.tm_mon, c.mon);
        EXPECT_EQ(local.fields.tm_mday, 15 + dayShift);
        EXPECT_EQ(local.fields.tm_hour * 60 + local.fields.tm_min, minutes - dayShift * 24 * 60);
        EXPECT_EQ(local.fields.tm_sec, 0);
        EXPECT_EQ(local.fields.tm_wday, 1 + dayShift);  // both days are Mondays
        // Days of the year count from 0. January 15 is 14, and July 15 is 196 because 2024 is a
        // leap year: 182 days before July, plus 14.
        EXPECT_EQ(local.fields.tm_yday, (c.mon == 0 ? 14 : 196) + dayShift);
    }
    // Offsets that differ must go with daylight saving in July, and equal ones with none. The
    // zones chosen for the runs have to fit that, so their summer time must fall in July.
    EXPECT_EQ(cases[0].offset != cases[1].offset, platform::LocalTimeOf(cases[1].t).fields.tm_isdst == 1);
}

TEST(LogFile, AppendsToWhatIsThereAndKeepsItFromPrograms) {
    TempDirectory directory;
    const std::string path = directory.path + "\\\xE6\xAD\xA3 Korvane.log";
    FILE* file = platform::FileOpenAppend(path);
    ASSERT_NE(file, nullptr) << platform::LastError();
    std::fputs("first\r\n", file);
    std::fclose(file);
    file = platform::FileOpenAppend(path);
    ASSERT_NE(file, nullptr);
    DWORD flags = 0;
    // The inherit flag belongs to the system's handle, which is reached from the FILE through its
    // descriptor.
    ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    // Binary: a line end stays as it is written.
    std::fputs("second\n", file);
    std::fflush(file);
    // Seven bytes of "first\r\n" from the first opening plus seven of "second\n". In text mode the
    // LF would have grown to CR LF and made it 15.
    EXPECT_EQ(std::ftell(file), 14);
    // An operator may move the log aside while it is open.
    const std::string moved = directory.path + "\\moved.log";
    // Windows allows this only if the log was opened with delete sharing. The open handle follows
    // the file to its new name.
    EXPECT_TRUE(::MoveFileExW(Wide(path).c_str(), Wide(moved).c_str(), 0)) << ::GetLastError();
    std::fclose(file);
    EXPECT_EQ(ReadFile(moved), "first\r\nsecond\n");
}

TEST(LogFile, FailuresKeepTheSystemsCode) {
    TempDirectory directory;
    EXPECT_EQ(platform::FileOpenAppend(directory.path + "\\missing\\Korvane.log"), nullptr);
    EXPECT_EQ(platform::LastError(), ERROR_PATH_NOT_FOUND);
    // Cut at the NUL, this path would quietly create a log named "a".
    EXPECT_EQ(platform::FileOpenAppend(directory.path + "\\a\0b"s), nullptr);
    EXPECT_EQ(platform::LastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(platform::FileOpenAppend(directory.path), nullptr);  // a directory
    EXPECT_EQ(platform::LastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
