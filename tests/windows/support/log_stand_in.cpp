// Test-only stand-in for the log's entry points that config/credential.cpp
// calls, for the Windows test of the stored credentials: there is no event
// log in that test (as before startup creates one), so nothing is written.
#include <string>

#include "log/event_log.h"
#include "log/log.h"

EventLog* eventLog = nullptr;

void LogText(LogSink*, int, const char*, ...) {}

std::string EscapeLogText(const std::string& text) { return text; }
