/*
 * Takes snapshots of a process from /proc and turns them into waits, printed figures and test
 * properties. ReadProcessFigures gathers one snapshot through the file-local readers; the settling
 * and waiting functions repeat such readings until a condition holds or their limit is reached. A
 * figure that could not be read stays -1, which keeps it distinct from a true count of zero. No
 * state is kept between calls, and the values of one snapshot are read one after another, so a
 * busy process can change between them.
 */
#include "process_figures.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <thread>

#include "support/wait_until.h"

namespace {

// Returns what follows the colon, leading blanks and unit included: strtol in the caller skips the
// blanks and stops at the unit. Empty when the process is gone or has no such field.
std::string StatusField(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
    }
    return {};
}

int CountDirectoryEntries(const std::string& path) {
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(directory);
    return count;
}

int CountChildren(pid_t parent) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Entries such as "self" convert to 0 and are skipped; only names that are numbers to the
        // last character are processes.
        if (pid <= 0 || *end != '\0') continue;
        // A process may end between the listing and the read; its stat
        // then fails to read (the stream throws), and it is no child.
        std::string text;
        try {
            std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
            text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;
        }
        // pid (comm) state ppid ...: the command may hold blanks and ')'.
        size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        // Scanning starts after the last parenthesis, so "12 (a) b) S 7" yields state S and parent
        // 7.
        if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent) ++count;
    }
    closedir(proc);
    return count;
}

}  // namespace

ProcessFigures ReadProcessFigures(pid_t pid) {
    ProcessFigures figures;
    std::string rss = StatusField(pid, "VmRSS");
    if (!rss.empty()) figures.rssKb = std::strtol(rss.c_str(), nullptr, 10);
    std::string threads = StatusField(pid, "Threads");
    if (!threads.empty()) figures.threads = static_cast<int>(std::strtol(threads.c_str(), nullptr, 10));
    figures.descriptors = CountDirectoryEntries("/proc/" + std::to_string(pid) + "/fd");
    figures.children = CountChildren(pid);
    return figures;
}

ProcessFigures SettledProcessFigures(pid_t pid) {
    ProcessFigures last = ReadProcessFigures(pid);
    // Four equal comparisons in a row, 50 ms apart, count as settled; any change in descriptors or
    // children starts the count again. After 100 polls, about 5 s, the latest reading is returned
    // even if still changing. Memory and threads are not compared.
    for (int stable = 0, polls = 0; stable < 4 && polls < 100; ++polls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ProcessFigures now = ReadProcessFigures(pid);
        stable = now.descriptors == last.descriptors && now.children == last.children ? stable + 1 : 0;
        last = now;
    }
    return last;
}

std::string Describe(const ProcessFigures& f) {
    return "rss " + std::to_string(f.rssKb) + " KiB, " + std::to_string(f.threads) + " threads, " +
           std::to_string(f.descriptors) + " descriptors, " + std::to_string(f.children) + " children";
}

void ReportFigures(const std::string& stage, const ProcessFigures& f) {
    std::cout << "[figures] " << stage << ": " << Describe(f) << std::endl;
    ::testing::Test::RecordProperty(stage + "_rss_kb", std::to_string(f.rssKb));
    ::testing::Test::RecordProperty(stage + "_threads", f.threads);
    ::testing::Test::RecordProperty(stage + "_descriptors", f.descriptors);
    ::testing::Test::RecordProperty(stage + "_children", f.children);
}

void ReportFigure(const std::string& name, long value) {
    std::cout << "[figures] " << name << ": " << value << std::endl;
    ::testing::Test::RecordProperty(name, std::to_string(value));
}

bool WaitForThreadsAtMost(pid_t pid, int threads, int timeoutMs) {
    return WaitUntil([&] {
        int now = ReadProcessFigures(pid).threads;
        // An unreadable thread count is -1, which would otherwise pass as "at most" and report
        // success for a process that has gone.
        return now >= 0 && now <= threads;
    }, timeoutMs, 50);
}

bool WaitForDescriptors(pid_t pid, int descriptors, int timeoutMs) {
    return WaitUntil([&] { return ReadProcessFigures(pid).descriptors == descriptors; }, timeoutMs, 50);
}

bool WaitForNoChildren(pid_t pid, int timeoutMs) {
    return WaitUntil([&] { return CountChildren(pid) == 0; }, timeoutMs, 50);
}


bool RaiseDescriptorLimit(long wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    // RLIM_INFINITY is tested before the cast, since as a long it would turn negative and look too
    // low. A soft limit already high enough is left alone, never lowered.
    if (limit.rlim_cur != RLIM_INFINITY && static_cast<long>(limit.rlim_cur) >= wanted) return true;
    if (limit.rlim_max != RLIM_INFINITY && static_cast<long>(limit.rlim_max) < wanted) return false;
    limit.rlim_cur = static_cast<rlim_t>(wanted);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}
