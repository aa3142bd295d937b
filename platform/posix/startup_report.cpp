// The start-up failure report on standard error and in the system log.
#include "platform/startup_report.h"

#include <syslog.h>

#include <cstdio>

namespace platform {

namespace {

// One line: every run of blanks that holds a line break becomes one blank.
std::string OneLine(const std::string& text) {
    std::string line;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n') {
            size_t end = i;
            bool lineBreak = false;
            while (end < text.size() &&
                   (text[end] == ' ' || text[end] == '\t' || text[end] == '\r' || text[end] == '\n')) {
                lineBreak = lineBreak || text[end] == '\r' || text[end] == '\n';
                ++end;
            }
            line += lineBreak ? std::string(" ") : text.substr(i, end - i);
            i = end;
        } else {
            line += text[i++];
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

void ReportStartupFailure(const std::string& caption, const std::string& text) {
    const std::string line = OneLine(text);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), line.c_str());
    std::fflush(stderr);
    openlog(caption.c_str(), LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, "%s", line.c_str());
    closelog();
}

}  // namespace platform
