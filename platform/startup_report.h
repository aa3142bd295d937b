#pragma once
// Tells the operator why the server could not start, with the caption (the
// instance name) as its title or tag. POSIX: one line on standard error and
// one in the system log (StartupFailureLine). Windows: a message box shown
// on the interactive desktop also when the caller is a service, and the
// line on standard error; the box is left out where no one could answer it
// and it would hold the process for ever: when KORVANE_NO_MESSAGE_BOX is set
// to a non-empty value (tests, unattended runs).
#include <string>

namespace platform {

void StartupFailureReport(const std::string& caption, const std::string& text);

// The text as one line: every run of blanks that holds a line break becomes
// one blank, and trailing blanks go.
std::string StartupFailureLine(const std::string& text);

}  // namespace platform
