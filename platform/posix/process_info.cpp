// The process's own path, directory and signal disposition.
#include "platform/process_info.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

#include "platform/last_error.h"

namespace platform {

std::string ExecutablePath() {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            LastErrorSet(errno);
            return {};
        }
        // readlink cuts a long path without an error and adds no NUL, so a count equal to the
        // buffer size may mean a cut path: 256 bytes into 256 leads to another try with 512.
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

// An exit status keeps only its low eight bits, so 256 would read as success; it becomes 1, as do
// 0 and negatives.
int ExitCodeOfError(int code) { return code > 0 && code < 256 ? code : 1; }

bool CurrentDirectorySet(const std::string& directory) {
    if (chdir(directory.c_str()) != 0) {
        LastErrorSet(errno);
        return false;
    }
    return true;
}

void StopRequestsHold() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    // Threads started later inherit this mask, so call this before creating them.
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
