#pragma once
// What the process entry needs to know about and do to its own process.
#include <string>

namespace platform {

// The executable's full path; empty on failure.
std::string ExecutablePath();
// Makes the directory the current one; false with the last error set.
bool CurrentDirectorySet(const std::string& directory);
// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and so in every
// thread it creates afterwards (they are read through the message queue and
// the service dispatcher), and ignores SIGPIPE. Called first thing in main.
void BlockProcessSignals();

}  // namespace platform
