// The real korvane binary as a child process, and raw HTTP clients for it.
#include "test_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/loopback_peer.h"
#include "support/wait_until.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Limits for coming up and for ending after a signal; the last value is the pause between two
// looks at the child or its log.
constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 40000;
constexpr int kPollMs = 10;

using Clock = std::chrono::steady_clock;

// The casts matter: tolower is undefined for negative values, which a plain char holding a byte
// above 127 can be.
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    // CR is in the trailing set because Header splits lines at LF and leaves the CR of each CR LF
    // in place.
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The first "address:port" token of a Bindings text, as a client reaches it.
void EndpointFromBindings(const std::string& bindings, std::string& address, int& port) {
    size_t pos = 0;
    while (pos < bindings.size()) {
        size_t end = bindings.find_first_of(" \t,;", pos);
        if (end == std::string::npos) end = bindings.size();
        std::string token = bindings.substr(pos, end - pos);
        pos = end + 1;
        size_t colon = token.find(':');
        if (colon == std::string::npos) continue;
        std::string host = token.substr(0, colon);
        address = (host == "*" || host.empty()) ? "127.0.0.1" : host;
        port = std::atoi(token.c_str() + colon + 1);
        return;
    }
}

// Socket inodes of a process's open descriptors.
std::set<unsigned long> SocketInodes(pid_t pid) {
    // Each socket among the links in /proc/<pid>/fd reads "socket:[inode]", and the same inode
    // stands in the kernel's TCP table, which is how ListeningEndpoints finds the sockets that
    // belong to the child. The set is empty when the directory cannot be opened.
    std::set<unsigned long> inodes;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return inodes;
    while (dirent* entry = readdir(d)) {
        char target[128];
        std::string link = dir + "/" + entry->d_name;
        // readlink adds no terminator, so one byte is held back for it. Entries that are not
        // links, and descriptors closed since the directory was read, give -1 and are skipped.
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    closedir(d);
    return inodes;
}

std::string Basename(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    // Cuts at the first dot, so "/tmp/kv2.test.bin" gives "kv2".
    size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool HasInstanceOption(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        // The pair may stand anywhere in an argument and in either case: "-pKV" and "/P" match,
        // and so does a path such as "/tmp/pages". A match keeps Spawn from adding an option of
        // its own.
        for (size_t i = 0; i + 1 < argument.size(); ++i) {
            if ((argument[i] == '-' || argument[i] == '/') && std::tolower(static_cast<unsigned char>(argument[i + 1])) == 'p')
                return true;
        }
    }
    return false;
}

// Numbers the output files, so a second start on the same site does not overwrite what the first
// one printed.
std::atomic<int> outputCounter{0};

}  // namespace

std::string HttpResponse::Header(const std::string& name) const {
    std::istringstream lines(head);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        // The status line is not a header, even if its reason text has a colon.
        if (first) {
            first = false;
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (EqualsIgnoreCase(line.substr(0, colon), name)) return Trim(line.substr(colon + 1));
    }
    return {};
}

HttpResponse ParseResponse(const std::string& raw) {
    HttpResponse response;
    response.raw = raw;
    if (raw.empty()) return response;
    size_t lineEnd = raw.find('\n');
    response.statusLine = raw.substr(0, lineEnd);
    if (!response.statusLine.empty() && response.statusLine.back() == '\r') response.statusLine.pop_back();
    if (response.statusLine.rfind("HTTP/", 0) == 0) {
        size_t space = response.statusLine.find(' ');
        if (space != std::string::npos) response.status = std::atoi(response.statusLine.c_str() + space + 1);
    }
    // Either kind of blank line ends the head, and the earlier one wins, so blank lines inside the
    // body do no harm. In "HTTP/1.0 200 OK\r\n\r\na\n\nb" the CR LF pair is found at 15 and the
    // bare one at 20; the split is at 15 and the body is "a\n\nb".
    size_t split = raw.find("\r\n\r\n");
    size_t separator = 4;
    size_t bare = raw.find("\n\n");
    if (bare != std::string::npos && (split == std::string::npos || bare < split)) {
        split = bare;
        separator = 2;
    }
    // Without a blank line everything received counts as head and the body stays empty.
    if (split == std::string::npos) {
        response.head = raw;
    } else {
        response.head = raw.substr(0, split + separator);
        response.body = raw.substr(split + separator);
    }
    return response;
}

// Only a reference to the site is kept, so the site must outlive the server. Nothing is started
// yet; environment, arguments and provision can still be changed before Start, Run or Spawn.
TestServer::TestServer(TestSite& s) : executable(KORVANE_BINARY), site(s) {}

TestServer::~TestServer() {
    if (pid > 0) Stop();
}

// Settles the address and port first, since the child reads its Bindings from the hive, then
// builds the argument list and environment, and starts the child last. It does not wait, so
// success means only that the process exists.
bool TestServer::Spawn() {
    if (pid > 0) {
        ADD_FAILURE() << "server already started";
        return false;
    }
    std::string bindings;
    // Bindings already in the hive are left alone and only read, to tell Connect where to go. With
    // none there and provision off, address and port stay as they were, and a port of 0 makes
    // Start accept the first one the child listens on.
    if (site.GetString("WebServer", "Bindings", bindings)) {
        EndpointFromBindings(bindings, address, port);
    } else if (provision) {
        address = "127.0.0.1";
        port = FreePort();
        site.SetString("WebServer", "Bindings", address + ":" + std::to_string(port));
    }
    uint32_t level = 0;
    if (provision && !site.GetDword("WebServer", "LogLevel", level)) site.SetDword("WebServer", "LogLevel", 1);

    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (Basename(executable) != site.instance && !HasInstanceOption(arguments)) argv.push_back("-p" + site.instance);

    std::vector<std::string> env;
    std::vector<std::string> overrides{"KORVANE_REGISTRY=" + site.hivePath,
                                       "KORVANE_UNIT_DIR=" + site.root + "/units",
                                       "KORVANE_SYSTEMCTL=/bin/false"};
    overrides.insert(overrides.end(), environment.begin(), environment.end());
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    // An inherited NOTIFY_SOCKET would let the child report its state to the service manager that
    // runs the tests. A test can still pass its own through environment, as this set filters only
    // the parent's entries.
    std::set<std::string> overridden{"NOTIFY_SOCKET"};
    for (const std::string& entry : overrides) overridden.insert(nameOf(entry));
    for (char** e = environ; *e != nullptr; ++e) {
        if (overridden.count(nameOf(*e)) == 0) env.push_back(*e);
    }
    // Later entries of the same name replace earlier ones.
    for (const std::string& entry : overrides) {
        std::string name = nameOf(entry);
        // Example: A=1 and then A=2 in environment leave just A=2. erase returns the following
        // element, so the iterator must not be advanced after it.
        for (auto it = env.begin(); it != env.end();) {
            it = nameOf(*it) == name ? env.erase(it) : it + 1;
        }
        env.push_back(entry);
    }

    stderrPath = site.root + "/server-" + std::to_string(outputCounter++) + ".out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must come after descriptor 1 is opened. Both streams then share one open file and its
    // offset, so neither writes over the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The test process may have blocked or redirected signals (the message
    // queue's own tests do); the server starts from the defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    // Blocked and ignored signals are inherited across exec; a child that started with SIGTERM
    // ignored would not react to Stop.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags posix_spawn disregards the mask and the defaults set above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args, envp;
    // The pointers refer to the strings in argv and env, so neither vector may change before
    // posix_spawn returns. Both lists end with a null pointer.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    int rc = posix_spawn(&child, executable.c_str(), &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so the message uses rc and not errno.
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << executable << ": " << std::strerror(rc);
        return false;
    }
    pid = child;
    // Clears the result of an earlier run, which Wait and Stop would otherwise hand back if no new
    // status could be had.
    exitStatus = -1;
    return true;
}

bool TestServer::Start() {
    if (!Spawn()) return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (Clock::now() < deadline) {
        if (!Running()) {
            // Running leaves an ended child unreaped; this Wait collects it and fills exitStatus
            // for the message.
            Wait(kStopTimeoutMs);
            std::cerr << "korvane exited during start with status " << exitStatus << "; output:\n"
                      << Output() << "\n";
            return false;
        }
        for (const auto& [host, listenPort] : ListeningEndpoints()) {
            if (port == 0 || listenPort == port) {
                // Stores the port found, so Connect and UrlOf work for a server that chose its
                // own.
                if (port == 0) port = listenPort;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    // The child is still running here and pid is kept, so a later Stop or the destructor ends it.
    std::cerr << "korvane did not listen on port " << port << " in time; output:\n" << Output() << "\n";
    return false;
}

int TestServer::Run(int timeoutMs) {
    if (!Spawn()) return -1;
    int status = Wait(timeoutMs);
    if (status < 0) {
        ADD_FAILURE() << "korvane did not end within " << timeoutMs << " ms; killed";
        // The caller still gets -1, but exitStatus ends up as 128 + 9 = 137 once the kill is
        // collected.
        Stop(SIGKILL);
    }
    return status;
}

// Polls, because waitpid has no time limit of its own. It is the one place where an ended child is
// reaped and pid is cleared, and Start, Run and Stop all rely on it for that.
int TestServer::Wait(int timeoutMs) {
    if (pid <= 0) return exitStatus;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // A child ended by SIGTERM gives 128 + 15 = 143, which sets it apart from one that
            // exits with 15.
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Once reaped, the number may be given to another process, so it must not be signalled
            // again.
            pid = -1;
            return exitStatus;
        }
        // There is no such child to wait for; the last known status is returned, -1 if there was
        // none.
        if (r < 0) {
            pid = -1;
            return exitStatus;
        }
        // Tested after waitpid, so even a limit of 0 gets one look. pid is kept, and the caller
        // can still signal the child.
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

int TestServer::Stop(int signal) {
    // Calling it again, or after the child ended by itself, is harmless and returns the stored
    // status.
    if (pid <= 0) return exitStatus;
    kill(pid, signal);
    int status = Wait(kStopTimeoutMs);
    if (status < 0) {
        ADD_FAILURE() << "korvane did not stop within " << kStopTimeoutMs / 1000 << " s; killed";
        // SIGKILL cannot be caught or ignored, so the second Wait normally returns 137.
        kill(pid, SIGKILL);
        status = Wait(kStopTimeoutMs);
    }
    return status;
}

bool TestServer::Running() const {
    if (pid <= 0) return false;
    // Zeroed so that si_pid is 0 when WNOHANG finds nothing to report; it holds the child's pid
    // once the child has ended.
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped by Wait.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

std::vector<std::pair<std::string, int>> TestServer::ListeningEndpoints() const {
    std::vector<std::pair<std::string, int>> endpoints;
    if (pid <= 0) return endpoints;
    std::set<unsigned long> inodes = SocketInodes(pid);
    // This table lists the sockets of the child's whole network namespace, other processes
    // included, hence the inode check below. It covers IPv4 only.
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(table, line);  // column names
    while (std::getline(table, line)) {
        unsigned int address = 0, localPort = 0, state = 0;
        unsigned long inode = 0;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (std::sscanf(line.c_str(), " %*d: %8X:%4X %*8X:%*4X %2X %*8X:%*8X %*2X:%*8X %*8X %*u %*d %lu",
                        &address, &localPort, &state, &inode) != 4)
            continue;
        if (state != 0x0A || inodes.count(inode) == 0) continue;  // 0A: listening
        in_addr a{};
        a.s_addr = address;  // the table prints the address in host order of the raw word
        endpoints.emplace_back(inet_ntoa(a), static_cast<int>(localPort));
    }
    return endpoints;
}

std::string TestServer::Output() const { return stderrPath.empty() ? std::string() : ReadFileText(stderrPath); }

int TestServer::Connect(const char* sourceAddress) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (sourceAddress != nullptr) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, sourceAddress, &local.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton takes numeric addresses only, so a host name in address would not be resolved.
    inet_pton(AF_INET, address.c_str(), &remote.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

HttpResponse TestServer::Request(const std::string& raw, int timeoutMs, const char* sourceAddress) {
    int fd = Connect(sourceAddress);
    if (fd < 0) {
        ADD_FAILURE() << "cannot connect to " << address << ":" << port << ": " << std::strerror(errno);
        return {};
    }
    SendText(fd, raw);  // the server may answer and close before reading everything
    StreamEnd end = StreamEnd::TimedOut;
    const std::string received = ReceiveUntilClose(fd, timeoutMs, &end);  // closed, or reset after the response
    if (end == StreamEnd::TimedOut) ADD_FAILURE() << "no end of response within " << timeoutMs << " ms";
    close(fd);
    // After a time-out the part that did arrive is still parsed and returned, next to the recorded
    // failure.
    return ParseResponse(received);
}

HttpResponse TestServer::Get(const std::string& path, const std::string& extraHeaders) {
    // Each line of extraHeaders must bring its own CR LF; the one added here is the blank line
    // that ends the head.
    return Request("GET " + path + " HTTP/1.0\r\n" + extraHeaders + "\r\n");
}

bool TestServer::WaitForLog(const std::string& text, int timeoutMs) {
    // The whole log is searched, so text left by an earlier event satisfies the wait at once.
    return WaitUntil([&] { return site.ReadEventLog().find(text) != std::string::npos; }, timeoutMs, kPollMs);
}

std::string ExamplePath(const std::string& name) { return std::string(KORVANE_EXAMPLES_BUILD_DIR) + "/" + name; }

int FreePort() {
    // Below the ephemeral range, so that the client sockets of tests running
    // in parallel cannot take the port between this check and the bind of
    // the server; a random start keeps parallel tests apart.
    static thread_local std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    // Both ends are included; Linux hands out ephemeral ports from 32768 by default.
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Binding to the wildcard address fails if the port is in use on any local address, so the
        // port found suits a server on loopback as well as one on "*".
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        const int port = pick(random);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // The port is tested, not reserved: from here until the server binds it, it is open to
        // others.
        close(fd);
        if (free) return port;
    }
    // No port was found in 200 tries; 0 is also the answer when no socket can be made.
    return 0;
}
