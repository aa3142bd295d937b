// The start-up failure report under Wine: the line on standard error in
// every case; the message box with the caption and the text (line breaks
// kept) where someone can answer it, and no box when KORVANE_NO_MESSAGE_BOX
// is set or the process has no interactive desktop. A box that is shown
// holds the call until it is answered; one that is left out does not.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <string>

#include "platform/startup_report.h"
#include "platform/win32/wide_text.h"

namespace {

using namespace std::chrono_literals;

// Each test runs in a process of its own, at the same time as the others:
// each looks for its own box.
const std::string kCaption = "korvane-report-" + std::to_string(::GetCurrentProcessId());
const std::string kText = "Could not initialize, error code 5. \n\nAccess denied. \xE6\xAD\xA3";

// Standard error goes to a file for the duration of the object, in text
// mode as a program's standard error is.
class CapturedStandardError {
public:
    CapturedStandardError() {
        wchar_t directory[MAX_PATH], name[MAX_PATH];
        ::GetTempPathW(MAX_PATH, directory);
        ::GetTempFileNameW(directory, L"kvr", 0, name);
        path = name;
        std::fflush(stderr);
        saved = _dup(_fileno(stderr));
        const int file = _wopen(path.c_str(), _O_WRONLY | _O_TRUNC | _O_TEXT);
        _dup2(file, _fileno(stderr));
        _close(file);
    }
    // What was written, once; standard error is back after it.
    std::string Text() {
        std::fflush(stderr);
        _dup2(saved, _fileno(stderr));
        _close(saved);
        std::string text;
        if (FILE* file = _wfopen(path.c_str(), L"rb")) {
            char buffer[512];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
            std::fclose(file);
        }
        ::DeleteFileW(path.c_str());
        return text;
    }

private:
    std::wstring path;
    int saved = -1;
};

// The text of the box's message (the static control 0xFFFF of a message box).
std::string BoxText(HWND box) {
    wchar_t text[512];
    const UINT length = ::GetDlgItemTextW(box, 0xFFFF, text, 512);
    return platform::Utf8TextOf(std::wstring_view(text, length));
}

class StartupReport : public ::testing::Test {
protected:
    void SetUp() override { ::SetEnvironmentVariableW(L"KORVANE_NO_MESSAGE_BOX", nullptr); }
    void TearDown() override { ::SetEnvironmentVariableW(L"KORVANE_NO_MESSAGE_BOX", L"1"); }

    // Reports on a thread of its own; whether the call came back within the
    // time without anyone answering a box.
    static bool ReturnsUnanswered(std::chrono::milliseconds time = 10000ms) {
        auto report = std::async(std::launch::async, [] { platform::StartupFailureReport(kCaption, kText); });
        return report.wait_for(time) == std::future_status::ready;
    }
};

TEST_F(StartupReport, ShowsTheBoxWithCaptionAndTextAndWaitsForTheAnswer) {
    CapturedStandardError error;
    ::SetLastError(1063);
    DWORD codeAfter = 0;
    auto report = std::async(std::launch::async, [&] {
        ::SetLastError(1063);
        platform::StartupFailureReport(kCaption, kText);
        codeAfter = ::GetLastError();
    });
    HWND box = nullptr;
    for (int i = 0; i < 200 && box == nullptr; ++i) {
        if (report.wait_for(50ms) == std::future_status::ready) break;
        box = ::FindWindowW(L"#32770", platform::WideTextOf(kCaption).c_str());
    }
    ASSERT_NE(box, nullptr) << "no message box came up";
    EXPECT_EQ(BoxText(box), kText);
    EXPECT_EQ(report.wait_for(200ms), std::future_status::timeout) << "the call did not wait for the answer";
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_EQ(report.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(codeAfter, 1063u);
    // The line came first, on one line.
    EXPECT_EQ(error.Text(), kCaption + ": Could not initialize, error code 5. Access denied. \xE6\xAD\xA3\r\n");
}

TEST_F(StartupReport, KorvaneNoMessageBoxLeavesOnlyTheLine) {
    CapturedStandardError error;
    ::SetEnvironmentVariableW(L"KORVANE_NO_MESSAGE_BOX", L"1");
    EXPECT_TRUE(ReturnsUnanswered());
    EXPECT_EQ(error.Text(), kCaption + ": Could not initialize, error code 5. Access denied. \xE6\xAD\xA3\r\n");
    // Set to nothing, it does not count.
    ::SetEnvironmentVariableW(L"KORVANE_NO_MESSAGE_BOX", L"");
    auto report = std::async(std::launch::async, [] { platform::StartupFailureReport(kCaption, kText); });
    HWND box = nullptr;
    for (int i = 0; i < 200 && box == nullptr; ++i) {
        std::this_thread::sleep_for(50ms);
        box = ::FindWindowW(L"#32770", platform::WideTextOf(kCaption).c_str());
    }
    ASSERT_NE(box, nullptr);
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(report.wait_for(10s), std::future_status::ready);
}

TEST_F(StartupReport, NoBoxWithoutAnInteractiveDesktop) {
    // A window station of its own has no display, as a service's has none.
    HWINSTA interactive = ::GetProcessWindowStation();
    HWINSTA hidden = ::CreateWindowStationW(L"korvane-report-test", 0, WINSTA_ALL_ACCESS, nullptr);
    ASSERT_NE(hidden, nullptr) << ::GetLastError();
    ASSERT_TRUE(::SetProcessWindowStation(hidden));
    CapturedStandardError error;
    const bool returned = ReturnsUnanswered();
    ::SetProcessWindowStation(interactive);
    ::CloseWindowStation(hidden);
    EXPECT_TRUE(returned);
    EXPECT_NE(error.Text().find(kCaption + ": "), std::string::npos);
}

}  // namespace
