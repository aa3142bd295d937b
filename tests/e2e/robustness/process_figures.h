#pragma once
// What the tests watch of a running server: resident memory, threads, open
// descriptors and child processes, read from /proc; and the figures printed
// and recorded for the test report.
#include <sys/types.h>

#include <string>

// Under AddressSanitizer resident memory measures the sanitizer's
// quarantine of freed blocks (hundreds of MiB by design), not the server:
// it is reported but not judged there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kJudgeMemory = false;
#else
inline constexpr bool kJudgeMemory = true;
#endif

struct ProcessFigures {
    long rssKb = -1;       // VmRSS
    int threads = -1;      // Threads
    int descriptors = -1;  // entries of /proc/<pid>/fd
    int children = -1;     // processes whose parent is pid
};

ProcessFigures ReadProcessFigures(pid_t pid);
// The figures once the descriptor count has stayed the same for a moment:
// a worker closes a connection a little after its client has left.
ProcessFigures SettledProcessFigures(pid_t pid);
// "rss 5120 KiB, 5 threads, 7 descriptors, 0 children"
std::string Describe(const ProcessFigures& figures);
// Prints "<stage>: ..." and records <stage>_rss_kb, _threads, _descriptors
// and _children as properties of the running test.
void ReportFigures(const std::string& stage, const ProcessFigures& figures);
// Prints "name: value" and records it.
void ReportFigure(const std::string& name, long value);

// Polls until the process runs at most `threads` threads; false on time-out.
bool WaitForThreadsAtMost(pid_t pid, int threads, int timeoutMs);
// Polls until the process holds exactly `descriptors` open descriptors; a
// connection the client has left is closed by its worker a moment later.
bool WaitForDescriptors(pid_t pid, int descriptors, int timeoutMs);
// Polls until the process has no child left; false on time-out.
bool WaitForNoChildren(pid_t pid, int timeoutMs);

// Raises the soft limit on open descriptors (children inherit it); false
// when the hard limit is lower.
bool RaiseDescriptorLimit(long wanted);
