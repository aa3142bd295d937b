// Services as units of the system's service manager, and the dispatcher
// that speaks its readiness protocol over NOTIFY_SOCKET.
#include "platform/service.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stddef.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/posix/service_unit.h"

extern char** environ;

namespace platform {

namespace {

constexpr int kErrorInvalidHandle = 6;
constexpr ServiceStatusHandle kStatusHandle = 1;

struct Dispatcher {
    std::mutex lock;
    bool active = false;
    std::string serviceName;
    std::string notifySocket;
    ServiceControlHandler handler = nullptr;
    // A stop that came before serviceMain registered its handler.
    bool stopPending = false;
};

Dispatcher dispatcher;

bool Fail(int code) {
    LastErrorSet(code);
    return false;
}

std::string UnitPath(const std::string& serviceName) {
    return ServiceUnitDirectory() + "/" + ServiceUnitName(serviceName);
}

// Runs the manager program with the arguments and waits for it; its own
// output goes where ours goes, so the operator sees why it refused.
bool RunManager(const std::vector<std::string>& arguments) {
    const char* program = getenv("KORVANE_SYSTEMCTL");
    if (program == nullptr || *program == '\0') program = "systemctl";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    int rc = posix_spawnp(&child, program, &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return Fail(rc);

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return Fail(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    // The manager has said why on standard error; the code only marks the failure.
    return Fail(EIO);
}

// The manager's escape of a control character.
std::string HexEscape(unsigned char c) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    return hex;
}

// A value of ExecStart: quoted when it holds blanks or quotes, with the
// manager's specifier and variable characters doubled and escapes for the rest.
std::string CommandValue(const std::string& path) {
    bool quote = false;
    std::string body;
    for (unsigned char c : path) {
        switch (c) {
        case '%': body += "%%"; break;
        case '$': body += "$$"; break;
        case '\\': body += "\\\\"; quote = true; break;
        case '"': body += "\\\""; quote = true; break;
        case '\'': body += "\\'"; quote = true; break;
        case ' ': case '\t': body += static_cast<char>(c); quote = true; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                body += HexEscape(c);
                quote = true;
            } else {
                body += static_cast<char>(c);
            }
        }
    }
    return quote ? "\"" + body + "\"" : body;
}

// The name as display text: one line, no specifiers, no line continuation.
std::string DescriptionValue(const std::string& name) {
    std::string text;
    for (unsigned char c : name) {
        if (c == '%') {
            text += "%%";
        } else if (c < 0x20 || c == 0x7F || c == '\\') {
            text += '?';
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

// An Environment= assignment, always quoted; only specifiers, quotes and
// backslashes need escapes there.
std::string EnvironmentValue(const std::string& name, const std::string& value) {
    std::string text = "\"" + name + "=";
    for (unsigned char c : value) {
        if (c == '%') {
            text += "%%";
        } else if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            text += HexEscape(c);
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + "\"";
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool SendNotification(const std::string& socketName, const std::string& text) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketName.empty() || socketName.size() >= sizeof address.sun_path) return Fail(ENAMETOOLONG);
    std::memcpy(address.sun_path, socketName.data(), socketName.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size());
    if (socketName[0] == '@') {
        address.sun_path[0] = '\0';  // an abstract name, not a file
    } else {
        ++length;  // the terminating NUL of a path
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(errno);
    ssize_t sent = sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length);
    int error = errno;
    close(fd);
    if (sent < 0) return Fail(error);
    return true;
}

}  // namespace

std::string ServiceUnitName(const std::string& serviceName) {
    std::string unit;
    for (size_t i = 0; i < serviceName.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(serviceName[i]);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == ':' || c == '_' || (c == '.' && i > 0);
        if (plain) {
            unit += static_cast<char>(c);
        } else if (c == '/') {
            unit += '-';
        } else {
            unit += HexEscape(c);
        }
    }
    return unit + ".service";
}

std::string ServiceUnitDirectory() {
    const char* directory = getenv("KORVANE_UNIT_DIR");
    return (directory != nullptr && *directory != '\0') ? directory : "/etc/systemd/system";
}

bool ServiceManagerOpen() {
    struct stat info {};
    if (stat(ServiceUnitDirectory().c_str(), &info) != 0) return Fail(errno);
    if (!S_ISDIR(info.st_mode)) return Fail(ENOTDIR);
    return true;
}

bool ServiceExists(const std::string& serviceName) {
    struct stat info {};
    if (lstat(UnitPath(serviceName).c_str(), &info) != 0)
        return Fail(errno == ENOENT ? kErrorServiceDoesNotExist : errno);
    return true;
}

bool ServiceCreate(const std::string& serviceName, const std::string& executablePath) {
    if (serviceName.empty()) return Fail(EINVAL);
    const std::string unitName = ServiceUnitName(serviceName);
    if (unitName.size() > 255) return Fail(ENAMETOOLONG);
    const std::string path = ServiceUnitDirectory() + "/" + unitName;
    std::string text = "[Unit]\nDescription=" + DescriptionValue(serviceName) + "\n\n[Service]\nType=notify\n";
    // 512 workers, each with its connection and a file, or a program's body
    // file, pipe and process descriptor (about five), plus up to 256
    // listeners: some 3000 descriptors, where the manager's default soft
    // limit is 1024. The server raises its soft limit to this hard one.
    text += "LimitNOFILE=8192\n";
    // A service started by the manager must read the hive its installer
    // used; the manager gives it no environment of ours otherwise.
    if (const char* hive = getenv("KORVANE_REGISTRY"); hive != nullptr && *hive != '\0') {
        std::error_code ignored;
        std::string absolute = std::filesystem::absolute(hive, ignored).string();
        text += "Environment=" + EnvironmentValue("KORVANE_REGISTRY", absolute.empty() ? hive : absolute) + "\n";
    }
    text += "ExecStart=" + CommandValue(executablePath) + "\n";

    // Written whole under a temporary name, then linked into place: the
    // link fails if a unit appeared meanwhile, so none is ever replaced.
    std::string temporary = path + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    bool written = fchmod(fd, 0644) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    int error = errno;
    close(fd);
    if (!written) {
        unlink(temporary.c_str());
        return Fail(error);
    }
    int linked = link(temporary.c_str(), path.c_str());
    error = errno;
    unlink(temporary.c_str());
    if (linked != 0) return Fail(error);
    return RunManager({"daemon-reload"});
}

bool ServiceDelete(const std::string& serviceName) {
    if (unlink(UnitPath(serviceName).c_str()) != 0) return Fail(errno == ENOENT ? kErrorServiceDoesNotExist : errno);
    return RunManager({"daemon-reload"});
}

bool ServiceStart(const std::string& serviceName) {
    if (!ServiceExists(serviceName)) return false;
    return RunManager({"start", ServiceUnitName(serviceName)});
}

bool ServiceDispatcherRun(const std::string& serviceName, ServiceMainFunction serviceMain) {
    const char* notify = getenv("NOTIFY_SOCKET");
    if (notify == nullptr || *notify == '\0') return Fail(kErrorServiceControllerConnect);
    {
        std::lock_guard<std::mutex> guard(dispatcher.lock);
        if (dispatcher.active) return Fail(EBUSY);
        dispatcher.active = true;
        dispatcher.serviceName = serviceName;
        dispatcher.notifySocket = notify;
        dispatcher.handler = nullptr;
        dispatcher.stopPending = false;
    }
    // Programs the service starts must not speak for it.
    unsetenv("NOTIFY_SOCKET");

    auto finish = [](int error) {
        std::lock_guard<std::mutex> guard(dispatcher.lock);
        dispatcher.active = false;
        dispatcher.handler = nullptr;
        if (error != 0) LastErrorSet(error);
        return error == 0;
    };

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    int signalFd = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) return finish(errno);
    int endedFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (endedFd < 0) {
        int error = errno;
        close(signalFd);
        return finish(error);
    }

    std::string argument = serviceName;
    std::thread serviceThread([serviceMain, endedFd, &argument] {
        char* argv[] = {argument.data(), nullptr};
        serviceMain(1, argv);
        uint64_t one = 1;
        ssize_t n = write(endedFd, &one, sizeof one);
        (void)n;
    });

    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {endedFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;  // cannot wait for the stop signal any more; still wait for the service
        }
        if (fds[1].revents & POLLIN) break;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                ServiceControlHandler handler;
                {
                    std::lock_guard<std::mutex> guard(dispatcher.lock);
                    handler = dispatcher.handler;
                    if (handler == nullptr) dispatcher.stopPending = true;
                }
                if (handler != nullptr) handler(kServiceControlStop);
            }
        }
    }
    serviceThread.join();
    close(signalFd);
    close(endedFd);
    return finish(0);
}

ServiceStatusHandle ServiceHandlerRegister(const std::string& serviceName, ServiceControlHandler handler) {
    bool deliverStop;
    {
        std::lock_guard<std::mutex> guard(dispatcher.lock);
        if (!dispatcher.active || dispatcher.serviceName != serviceName) {
            LastErrorSet(kErrorServiceDoesNotExist);
            return 0;
        }
        dispatcher.handler = handler;
        deliverStop = dispatcher.stopPending && handler != nullptr;
        dispatcher.stopPending = false;
    }
    // The manager asked to stop before there was anyone to tell.
    if (deliverStop) handler(kServiceControlStop);
    return kStatusHandle;
}

bool ServiceStatusReport(ServiceStatusHandle handle, const ServiceStatusRecord& status) {
    std::string socketName;
    {
        std::lock_guard<std::mutex> guard(dispatcher.lock);
        if (handle != kStatusHandle || !dispatcher.active) return Fail(kErrorInvalidHandle);
        socketName = dispatcher.notifySocket;
    }
    std::string text;
    switch (status.currentState) {
    case kServiceStartPending: text = "STATUS=Starting"; break;
    case kServiceRunning: text = "READY=1\nSTATUS=Running"; break;
    case kServiceStopPending: text = "STOPPING=1\nSTATUS=Stopping"; break;
    case kServiceStopped:
        text = "STOPPING=1\nSTATUS=Stopped";
        if (status.exitCode != 0) text += "\nERRNO=" + std::to_string(status.exitCode);
        break;
    default:
        return Fail(EINVAL);
    }
    return SendNotification(socketName, text);
}

}  // namespace platform
