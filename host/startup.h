#pragma once
// Brings the server up in a fixed order and takes it down in the reverse
// order; all of it on the main thread.
#include <string>

// 0 when the server is accepting connections; -1 when the startup failed
// (what it had created that needs undoing has been undone by AbortStartup,
// and startupFailureText says why).
int StartServer();
// Undoes a startup that failed half-way; always -1.
int AbortStartup();
// The full teardown; the caller has killed the timer and logged 1610.
void StopServer();

// The logged reason of the last failed StartServer, and the error code that
// goes with it (0 when none).
extern std::string startupFailureText;
extern int startupFailureCode;

// The timer of the main window that drives log maintenance.
constexpr unsigned kMaintenanceTimerId = 0;
