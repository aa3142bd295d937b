// Child processes on POSIX: vfork and execve with an explicit descriptor
// set, a session per program and the parent-death signal, waiting through a
// pidfd, SIGKILL of the group and reaping; and the stop of all programs.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/error_codes.h"
#include "platform/failure_injection.h"
#include "platform/last_error.h"

namespace platform {

namespace {

// Fails with errno as the last error; keeps the code through cleanup calls.
bool FailWith(int code) {
    LastErrorSet(code);
    return false;
}

// A descriptor the child can place without clobbering another one:
// anything below 3 is copied above it first.
int AboveStandard(int fd, int& copy) {
    copy = kInvalidFile;
    if (fd < 0 || fd > 2) return fd;
    copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return copy;
}

// Programs started and not yet being reaped. A pid leaves the set before it
// is reaped, so the stop's kill of a group never reaches a pid the system
// has handed out again.
std::mutex liveLock;
std::set<int>& LivePrograms() {
    static std::set<int> live;
    return live;
}
std::atomic<bool> programsStopped{false};

// Readable while programs are stopped: it wakes every wait on a program.
// Made with the process, so it is there before anything counts descriptors.
const int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
int StopFd() { return stopFd; }

void KillGroup(int pid) {
    // The leader of a group that still has members; the pid alone when the
    // group is gone already.
    if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
}

void Register(int pid) {
    std::lock_guard<std::mutex> guard(liveLock);
    LivePrograms().insert(pid);
    // A start that crossed ProgramsStop is ended here.
    if (programsStopped.load()) KillGroup(pid);
}

void Unregister(int pid) {
    std::lock_guard<std::mutex> guard(liveLock);
    LivePrograms().erase(pid);
}

// The wait status as the exit code: the exit status, or the signal that
// ended the program above every exit status.
uint32_t ExitCodeOf(int status) {
    if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return kExitCodeSignalBase + static_cast<uint32_t>(WTERMSIG(status));
    return static_cast<uint32_t>(status);
}

void ReapBlocking(Process& process) {
    Unregister(process.native.pid);
    int status = 0;
    pid_t result;
    do {
        result = waitpid(process.native.pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result == process.native.pid) process.exitCode = ExitCodeOf(status);
    // ECHILD means someone else already collected it; either way it is gone.
    process.ended = true;
}

// Reaps the program if it has ended; looks first without collecting it, so
// it leaves the set of live programs before its pid is free.
bool TryReap(Process& process) {
    siginfo_t info{};
    const id_t pid = static_cast<id_t>(process.native.pid);
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) return false;
    ReapBlocking(process);
    return true;
}

// Everything the child needs, made before the fork: between vfork and exec
// the child shares the parent's memory and may only make system calls.
struct ChildPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int input = -1;  // above 2, or -1 for /dev/null
    int output = -1;  // above 2
    const char* directory = nullptr;  // null: the server's own
    pid_t parent = 0;
    volatile int error = 0;  // errno of the step that failed, set by the child
};

[[noreturn]] void FailChild(ChildPlan& plan) {
    plan.error = errno != 0 ? errno : EINVAL;
    _exit(127);
}

// Places a descriptor on target; /dev/null (opened with flags) when fd < 0.
bool PlaceDescriptor(int fd, int target, int flags) {
    if (fd < 0) {
        fd = open("/dev/null", flags);
        if (fd < 0) return false;
        if (fd == target) return true;
        bool placed = dup2(fd, target) == target;
        close(fd);
        return placed;
    }
    return dup2(fd, target) == target;
}

[[noreturn]] void RunChild(ChildPlan& plan) {
    // The child has its own table of signal actions: the server's handlers
    // and its ignored SIGPIPE end here. Every signal is still blocked.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &defaults, nullptr);
    }
    // A session of its own: what the program signals (kill 0 included)
    // stays within its group, and its group can be ended as a whole.
    if (setsid() < 0) FailChild(plan);
    // Ended with the server's thread, also when the server is killed.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) FailChild(plan);
    if (getppid() != plan.parent) _exit(127);
    if (!PlaceDescriptor(plan.input, 0, O_RDONLY) || !PlaceDescriptor(plan.output, 1, O_WRONLY) ||
        !PlaceDescriptor(-1, 2, O_WRONLY))
        FailChild(plan);
    if (plan.directory != nullptr && chdir(plan.directory) != 0) FailChild(plan);
    // Whatever some other part of the process left inheritable stays here.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(plan.path, plan.argv, plan.envp);
    FailChild(plan);
}

// The parent waits in vfork until the child has called execve or ended.
__attribute__((noinline)) pid_t SpawnChild(ChildPlan& plan) {
    pid_t pid = vfork();
    if (pid == 0) RunChild(plan);
    return pid;
}

// The first directory of the server's PATH that holds an executable name.
std::string FindInPath(const std::string& name) {
    const char* list = std::getenv("PATH");
    std::string path = list != nullptr && *list != '\0' ? list : "/bin:/usr/bin";
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find(':', at);
        if (end == std::string::npos) end = path.size();
        std::string directory = path.substr(at, end - at);
        std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return {};
}

// Up to 256 bytes from the start of the file; false when it cannot be read.
bool ReadStart(const std::string& path, std::string& start) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char bytes[256];
    ssize_t n = read(fd, bytes, sizeof bytes);
    close(fd);
    if (n < 0) return false;
    start.assign(bytes, static_cast<size_t>(n));
    return true;
}

// The interpreter a "#!" line names; empty when there is none.
std::string Interpreter(const std::string& start) {
    if (start.compare(0, 2, "#!") != 0) return {};
    size_t from = start.find_first_not_of(" \t", 2);
    if (from == std::string::npos) return {};
    size_t end = start.find_first_of(" \t\r\n", from);
    return start.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

std::vector<std::string> BatchFileCommand(const std::string& path) {
    // The Windows interpreter's /C has no meaning for a POSIX shell.
    const char* interpreter = std::getenv("COMSPEC");
    if (interpreter == nullptr || *interpreter == '\0') interpreter = "/bin/sh";
    return {interpreter, path};
}

bool PipeCreate(FileHandle& readEnd, FileHandle& writeEnd) {
    if (FailureDue(FailurePoint::PipeCreate)) return false;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return FailWith(errno);
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

int PipeRead(FileHandle readEnd, void* data, int size) {
    pollfd waits[2] = {{readEnd, POLLIN, 0}, {StopFd(), POLLIN, 0}};
    for (;;) {
        if (programsStopped.load()) {
            LastErrorSet(kErrorOperationAborted);
            return -1;
        }
        // The pipe stays blocking; the wait is here, beside the stop.
        int ready = poll(waits, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            LastErrorSet(errno);
            return -1;
        }
        // The stop wins over output: its kill of the group also ends the
        // output, and that end must not read as the program's own.
        if (programsStopped.load() || waits[0].revents == 0) continue;
        ssize_t n = read(readEnd, data, static_cast<size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {
            LastErrorSet(kErrorBrokenPipe);
            return -1;
        }
        if (errno != EINTR) {
            LastErrorSet(errno);
            return -1;
        }
    }
}

bool ProgramLinesMayEndInLf() { return true; }

bool TempFileCreate(const std::string& directory, const std::string& prefix, std::string& path,
                    FileHandle& fd) {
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

bool FileWriteAll(FileHandle fd, const void* data, int size) {
    if (FailureDue(FailurePoint::FileWriteAll)) return false;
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

bool FileRewind(FileHandle fd) {
    if (lseek(fd, 0, SEEK_SET) != 0) return FailWith(errno);
    return true;
}

bool FileDelete(const std::string& path) {
    if (unlink(path.c_str()) != 0) return FailWith(errno);
    return true;
}

bool ProcessStart(const std::vector<std::string>& argv, const std::string& workingDirectory,
                  const std::string& environmentBlock, FileHandle stdinFd, FileHandle stdoutFd,
                  Process& process) {
    if (argv.empty() || stdoutFd < 0) return FailWith(EINVAL);
    if (programsStopped.load()) return FailWith(kErrorOperationAborted);

    // A name without '/' is looked up in the server's PATH, here, where
    // that is still allowed.
    std::string path = argv[0];
    if (path.find('/') == std::string::npos) {
        path = FindInPath(path);
        if (path.empty()) return FailWith(ENOENT);
    }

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
    ChildPlan plan;
    plan.input = AboveStandard(stdinFd, inputCopy);
    plan.output = AboveStandard(stdoutFd, outputCopy);
    if ((stdinFd >= 0 && plan.input < 0) || plan.output < 0) {
        int code = errno;
        FileClose(inputCopy);
        FileClose(outputCopy);
        return FailWith(code);
    }
    plan.path = path.c_str();
    plan.argv = arguments.data();
    plan.envp = variables.data();
    plan.directory = workingDirectory.empty() ? nullptr : workingDirectory.c_str();
    plan.parent = getpid();

    // No signal may run a handler of the server in the child, which shares
    // its memory until the exec.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = SpawnChild(plan);
    int spawnError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    FileClose(inputCopy);
    FileClose(outputCopy);
    if (pid < 0) return FailWith(spawnError);
    if (plan.error != 0) {
        int code = plan.error;
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return FailWith(code);
    }

    process = Process{};
    process.native.pid = pid;
    // A pidfd is always close-on-exec. Called through syscall because the
    // C library's declaration is not usable from C++ everywhere.
    process.native.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    Register(pid);
    return true;
}

std::string ProcessStartFailureText(const std::vector<std::string>& argv, int code) {
    if (code == kErrorOperationAborted) return "the server is stopping";
    if (argv.empty()) return ErrorText(code);
    // For a batch file the interpreter is what failed to start.
    const std::string& file = argv[0];
    const std::string role = argv.size() > 1 ? "interpreter " + file + ": " : "";
    struct stat info;
    if (stat(file.c_str(), &info) != 0) return role + "file not found";
    if (S_ISDIR(info.st_mode)) return role + "a directory";
    std::string start;
    ReadStart(file, start);
    const std::string interpreter = Interpreter(start);
    switch (code) {
        case EACCES:
            if (access(file.c_str(), X_OK) != 0) return role + "no execute permission";
            if (!interpreter.empty()) return role + "interpreter " + interpreter + " cannot be run";
            break;
        case ENOENT:
            if (!interpreter.empty()) return role + "interpreter " + interpreter + " not found";
            break;
        case ENOEXEC:
            if (info.st_size == 0) return role + "empty file";
            return role + "neither a #! line nor a known executable format";
        default:
            break;
    }
    return role + ErrorText(code);
}

WaitResult ProcessWait(Process& process, int timeoutMs) {
    if (process.ended) return WaitResult::Ended;
    if (process.native.pid <= 0) {
        LastErrorSet(ECHILD);
        return WaitResult::Failed;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (process.native.pidfd >= 0) {
        pollfd waits[2] = {{process.native.pidfd, POLLIN, 0}, {StopFd(), POLLIN, 0}};
        for (;;) {
            if (programsStopped.load()) return WaitResult::Stopped;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            int wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            int rc = poll(waits, 2, wait);
            if (programsStopped.load()) return WaitResult::Stopped;
            if (rc > 0 && waits[0].revents != 0) {
                ReapBlocking(process);
                return WaitResult::Ended;
            }
            if (rc > 0) continue;
            if (rc == 0) return WaitResult::TimedOut;
            if (errno != EINTR) {
                LastErrorSet(errno);
                return WaitResult::Failed;
            }
        }
    }
    // No pidfd: poll the exit status.
    for (;;) {
        if (TryReap(process)) return WaitResult::Ended;
        if (programsStopped.load()) return WaitResult::Stopped;
        if (std::chrono::steady_clock::now() >= deadline) return WaitResult::TimedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ProcessTerminate(Process& process) {
    if (process.ended) return true;
    if (process.native.pid <= 0) return FailWith(ESRCH);
    // The group first: what the program started goes with it.
    bool sent = kill(-process.native.pid, SIGKILL) == 0;
    sent = kill(process.native.pid, SIGKILL) == 0 || sent;
    int code = errno;
    ReapBlocking(process);
    if (!sent) return FailWith(code);
    return true;
}

void ProcessClose(Process& process) {
    if (process.native.pid > 0 && !process.ended) ProcessTerminate(process);
    FileClose(process.native.pidfd);
    process.native.pidfd = -1;
}

void ProgramsStop() {
    programsStopped.store(true);
    const uint64_t one = 1;
    if (write(StopFd(), &one, sizeof one) < 0) {
        // Only a counter at its maximum refuses, and it is readable then.
    }
    std::lock_guard<std::mutex> guard(liveLock);
    for (int pid : LivePrograms()) KillGroup(pid);
}

void ProgramsAllow() {
    // Emptied first: a wait that sees it readable sees the flag as well.
    uint64_t count;
    while (read(StopFd(), &count, sizeof count) > 0) {
    }
    programsStopped.store(false);
}

}  // namespace platform
