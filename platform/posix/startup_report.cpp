// The start-up failure report on standard error and in the system log.
#include "platform/startup_report.h"

#include <syslog.h>

#include <cstdio>

namespace platform {

void StartupFailureReport(const std::string& caption, const std::string& text) {
    const std::string line = StartupFailureLine(text);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), line.c_str());
    std::fflush(stderr);
    openlog(caption.c_str(), LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, "%s", line.c_str());
    closelog();
}

}  // namespace platform
