// The start-up failure report: the line on standard error (a test or a
// console sees it; a program without a console has no standard error and
// the line goes nowhere), then the message box, unless no one could answer
// it. A box that no one can see holds the reporting thread for ever: in a
// service that is a service stuck in its start, in a test a test that hangs.
#include "platform/startup_report.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>

#include "platform/win32/wide_text.h"

namespace platform {

namespace {

bool BoxSwitchedOff() {
    wchar_t value[2];
    // The value's length, or the room a longer one needs: not 0 exactly
    // when the variable is set to something.
    return ::GetEnvironmentVariableW(L"KORVANE_NO_MESSAGE_BOX", value, 2) > 0;
}

// Whether someone could answer a box of this process: its window station
// has a display (a service's own station, or one made for a background job,
// has none), and the process does not run in session 0, which since
// Windows Vista belongs to the services alone and shows nothing to a user.
bool InteractiveDesktop() {
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    HWINSTA station = ::GetProcessWindowStation();
    if (station == nullptr ||
        !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed) ||
        (flags.dwFlags & WSF_VISIBLE) == 0) {
        return false;
    }
    DWORD session = 0;
    return ::ProcessIdToSessionId(::GetCurrentProcessId(), &session) && session != 0;
}

}  // namespace

void StartupFailureReport(const std::string& caption, const std::string& text) {
    const DWORD code = ::GetLastError();
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), StartupFailureLine(text).c_str());
    std::fflush(stderr);
    if (!BoxSwitchedOff() && InteractiveDesktop()) {
        // The box keeps the text's line breaks; MB_SERVICE_NOTIFICATION puts
        // it on the interactive desktop also when a service reports.
        ::MessageBoxW(nullptr, WideTextOf(text).c_str(), WideTextOf(caption).c_str(),
                      MB_OK | MB_ICONERROR | MB_SERVICE_NOTIFICATION);
    }
    ::SetLastError(code);
}

}  // namespace platform
