#pragma once
// What the process entry needs to know about and do to its own process.
#include <string>

namespace platform {

// The executable's full path; empty on failure.
std::string ExecutablePath();
// The process's exit code for a failure's error code: the code itself where
// the system can pass it on (on POSIX 1 to 255, the 8 bits of an exit
// status), otherwise 1, so that a failure never reads as success.
int ExitCodeOfError(int code);
// Makes the directory the current one; false with the last error set.
bool CurrentDirectorySet(const std::string& directory);
// Called first thing in main, before any thread exists: the system's
// requests to stop the process are held until the message queue
// (QueueTakeStopRequests) or the service dispatcher takes them, whichever
// thread they were aimed at, and writing to a connection the peer has closed
// is an error of that call, never the end of the process. (POSIX: SIGINT,
// SIGTERM and SIGHUP are blocked in this thread and so in every thread it
// creates; SIGPIPE is ignored.)
void StopRequestsHold();

}  // namespace platform
