#pragma once
// What the operator is told when the server cannot start, with the instance
// name as its caption (platform::StartupFailureReport: a line on standard
// error and in the system log on POSIX, a message box on Windows).

// Message 1680 with the code and the system's text for platform::LastError();
// returns that code.
int ReportStartupError();
// The reason StartServer failed (the message it logged) with its error code.
void ReportFailedStart();
