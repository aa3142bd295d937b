#pragma once
// Whether a process has ended, for tests that check that no program or
// grandchild outlives what should end it.
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

#include "support/test_site.h"
#include "support/wait_until.h"

// Gone, or a zombie whose new parent has not yet collected it.
inline bool ProcessEnded(pid_t pid) {
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Polls for the end for up to timeoutMs.
inline bool ProcessEndsSoon(pid_t pid, int timeoutMs = 5000) {
    return WaitUntil([pid] { return ProcessEnded(pid); }, timeoutMs);
}
