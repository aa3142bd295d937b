// Child processes on POSIX: posix_spawn with an explicit descriptor set,
// waiting through a pidfd, SIGKILL and reaping.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/error_codes.h"
#include "platform/last_error.h"

extern char** environ;

namespace platform {

namespace {

// Fails with errno as the last error; keeps the code through cleanup calls.
bool FailWith(int code) {
    SetLastError(code);
    return false;
}

// A descriptor the child's file actions can place without clobbering
// another one: anything below 3 is copied above it first.
int AboveStandard(int fd, int& copy) {
    copy = kInvalidHandle;
    if (fd < 0 || fd > 2) return fd;
    copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return copy;
}

void ReapBlocking(Process& process) {
    int status = 0;
    pid_t result;
    do {
        result = waitpid(process.pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result == process.pid) process.exitStatus = status;
    // ECHILD means someone else already collected it; either way it is gone.
    process.reaped = true;
}

bool TryReap(Process& process) {
    int status = 0;
    pid_t result = waitpid(process.pid, &status, WNOHANG);
    if (result == process.pid || (result < 0 && errno == ECHILD)) {
        process.exitStatus = status;
        process.reaped = true;
        return true;
    }
    return false;
}

}  // namespace

std::string GetEnvironmentStrings() {
    std::string block;
    if (environ == nullptr) return block;
    for (char** entry = environ; *entry != nullptr && **entry != '\0'; ++entry) {
        block.append(*entry);
        block.push_back('\0');
    }
    return block;
}

bool GetEnvironmentVariable(const std::string& name, std::string& value) {
    const char* text = std::getenv(name.c_str());
    if (text == nullptr) return FailWith(ENOENT);
    value = text;
    return true;
}

bool CreatePipe(int& readEnd, int& writeEnd) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return FailWith(errno);
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

int ReadPipe(int readEnd, void* data, int size) {
    for (;;) {
        ssize_t n = read(readEnd, data, static_cast<size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {
            SetLastError(ERROR_BROKEN_PIPE);
            return -1;
        }
        if (errno != EINTR) {
            SetLastError(errno);
            return -1;
        }
    }
}

bool CreateTempFile(const std::string& directory, const std::string& prefix, std::string& path,
                    int& fd) {
    std::string name = directory;
    if (!name.empty() && name.back() != '/') name.push_back('/');
    name += prefix;
    name += "XXXXXX";
    // mkostemp creates the file with mode 0600.
    int result = mkostemp(name.data(), O_CLOEXEC);
    if (result < 0) return FailWith(errno);
    path = name;
    fd = result;
    return true;
}

bool WriteAll(int fd, const void* data, int size) {
    const char* next = static_cast<const char*>(data);
    size_t remaining = size > 0 ? static_cast<size_t>(size) : 0;
    while (remaining > 0) {
        ssize_t n = write(fd, next, remaining);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FailWith(errno);
        }
        next += n;
        remaining -= static_cast<size_t>(n);
    }
    return true;
}

bool RewindFile(int fd) {
    if (lseek(fd, 0, SEEK_SET) != 0) return FailWith(errno);
    return true;
}

void CloseHandle(int fd) {
    if (fd >= 0) close(fd);
}

bool DeleteFile(const std::string& path) {
    if (unlink(path.c_str()) != 0) return FailWith(errno);
    return true;
}

bool StartProcess(const std::vector<std::string>& argv, const std::string& workingDirectory,
                  const std::string& environmentBlock, int stdinFd, int stdoutFd, Process& process) {
    if (argv.empty() || stdoutFd < 0) return FailWith(EINVAL);

    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    // The block is NAME=value\0 ... \0; the walk ends at the empty string.
    // The copy gets an extra NUL so a block without its closing one ends too.
    std::string block = environmentBlock;
    block.push_back('\0');
    std::vector<char*> variables;
    for (size_t at = 0; block[at] != '\0'; at = block.find('\0', at) + 1)
        variables.push_back(block.data() + at);
    variables.push_back(nullptr);

    int inputCopy, outputCopy;
    int input = AboveStandard(stdinFd, inputCopy);
    int output = AboveStandard(stdoutFd, outputCopy);
    if ((stdinFd >= 0 && input < 0) || output < 0) {
        int code = errno;
        CloseHandle(inputCopy);
        CloseHandle(outputCopy);
        return FailWith(code);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    // Whatever some other part of the process left inheritable stays here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The server ignores SIGPIPE and its threads may block signals; a
    // program starts with neither.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc;
    if (argv[0].find('/') != std::string::npos)
        rc = posix_spawn(&pid, arguments[0], &actions, &attributes, arguments.data(), variables.data());
    else
        rc = posix_spawnp(&pid, arguments[0], &actions, &attributes, arguments.data(), variables.data());

    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    CloseHandle(inputCopy);
    CloseHandle(outputCopy);
    if (rc != 0) return FailWith(rc);

    process = Process{};
    process.pid = pid;
    // A pidfd is always close-on-exec. Called through syscall because the
    // C library's declaration is not usable from C++ everywhere.
    process.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return true;
}

WaitResult WaitForProcess(Process& process, int timeoutMs) {
    if (process.reaped) return WaitResult::Ended;
    if (process.pid <= 0) {
        SetLastError(ECHILD);
        return WaitResult::Failed;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (process.pidfd >= 0) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            int wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            pollfd entry{process.pidfd, POLLIN, 0};
            int rc = poll(&entry, 1, wait);
            if (rc > 0) {
                ReapBlocking(process);
                return WaitResult::Ended;
            }
            if (rc == 0) return WaitResult::TimedOut;
            if (errno != EINTR) {
                SetLastError(errno);
                return WaitResult::Failed;
            }
        }
    }
    // No pidfd: poll the exit status.
    for (;;) {
        if (TryReap(process)) return WaitResult::Ended;
        if (std::chrono::steady_clock::now() >= deadline) return WaitResult::TimedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool TerminateProcess(Process& process) {
    if (process.reaped) return true;
    if (process.pid <= 0) return FailWith(ESRCH);
    bool sent = kill(process.pid, SIGKILL) == 0;
    int code = errno;
    ReapBlocking(process);
    if (!sent) return FailWith(code);
    return true;
}

void CloseProcess(Process& process) {
    if (process.pid > 0 && !process.reaped) TerminateProcess(process);
    CloseHandle(process.pidfd);
    process.pidfd = -1;
}

}  // namespace platform
