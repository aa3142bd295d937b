#pragma once
// Helpers for the log tests: a clock the test moves, files' modes and the
// umask, lines, local times; with the shared scratch directory, file text,
// environment and log-level scopes they use.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "log/clock.h"
#include "support/file_text.h"
#include "support/scoped_env.h"
#include "support/scoped_log_level.h"
#include "support/scratch_dir.h"

struct FakeClock : Clock {
    time_t now = 0;
    time_t Now() override { return now; }
};

inline bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// The permission bits of a file, -1 when it does not exist.
inline int FileMode(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The process umask for one scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous(umask(mask)) {}
    ~ScopedUmask() { umask(previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous;
};

// Lines split after each "\n", line ends kept.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// A local time of the current TZ as seconds since 1970.
inline time_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return mktime(&t);
}
