/*
 * Sends requests to a running server and holds what the client received against what the server
 * logged about it. Exchange tags the target, sends the request, then hands the exact request line
 * to WaitForAccessEntry, which re-reads and parses the access log until that line turns up. The
 * tag is what ties a response to its log line, so a request sent without one can match an older
 * entry. RunProgram stands apart: it starts an outside program and gathers its output under a
 * deadline.
 */
#include "site_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/wait_until.h"

extern char** environ;

namespace {

// Shared by the whole process and atomic, so two Exchange calls on different threads still get
// different tags.
std::atomic<int> requestCounter{0};

// The bytes a logged field stands for: the log writes every byte that could
// end its field, and every backslash, as \xHH.
std::string Unescaped(const std::string& field) {
    // Example: the six characters a\x20b come out as "a b". A "\x" with fewer than two characters
    // after it is copied as it stands.
    std::string bytes;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field.compare(i, 2, "\\x") == 0 && i + 4 <= field.size()) {
            bytes += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16));
            // With the loop's own increment this passes the four characters of the escape.
            i += 3;
        } else {
            bytes += field[i];
        }
    }
    return bytes;
}

// One access-log line: client - user [date zone] "request line" status bytes
bool ParseAccessLine(const std::string& line, AccessEntry& entry) {
    size_t firstSpace = line.find(' ');
    if (firstSpace == std::string::npos || line.compare(firstSpace, 3, " - ") != 0) return false;
    size_t userStart = firstSpace + 3;
    size_t bracket = line.find(" [", userStart);
    size_t quote = line.find("] \"", bracket);
    // Searched from the right, because the status and byte count after the closing quote hold no
    // quote themselves. A missing bracket makes the quote search start at npos and fail too, so
    // the check below catches both.
    size_t endQuote = line.rfind("\" ");
    if (bracket == std::string::npos || quote == std::string::npos || endQuote == std::string::npos ||
        endQuote < quote + 3) {
        return false;
    }
    entry.client = line.substr(0, firstSpace);
    entry.user = Unescaped(line.substr(userStart, bracket - userStart));
    entry.requestLine = Unescaped(line.substr(quote + 3, endQuote - (quote + 3)));
    std::istringstream numbers(line.substr(endQuote + 2));
    // Both numbers must parse; a line cut off before its byte count is refused here and read again
    // on the next poll.
    return static_cast<bool>(numbers >> entry.status >> entry.bytes);
}

}  // namespace

bool WaitForAccessEntry(const TestSite& site, const std::string& requestLine, AccessEntry& entry, int timeoutMs) {
    return WaitUntil(
        [&] {
            // The log is read afresh on each poll, since the server may write its line only after
            // the client has the whole response.
            std::istringstream lines(site.ReadAccessLog());
            for (std::string line; std::getline(lines, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                AccessEntry candidate;
                if (ParseAccessLine(line, candidate) && candidate.requestLine == requestLine) {
                    // Assigned only on a match, so the caller's entry keeps its old contents after
                    // a time-out.
                    entry = candidate;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

HttpResponse Exchange(TestServer& server, const std::string& method, const std::string& target,
                      const std::string& headers, const char* sourceAddress, const char* expectedUser) {
    // Example: with the counter at 0, "/a" becomes "/a?t=1"; a following "/a?x=2" becomes
    // "/a?x=2&t=2".
    std::string tagged = target + (target.find('?') == std::string::npos ? "?" : "&") + "t=" +
                         std::to_string(++requestCounter);
    std::string requestLine = method + " " + tagged + " HTTP/1.0";
    HttpResponse response = server.Request(requestLine + "\r\n" + headers + "\r\n", 10000, sourceAddress);
    AccessEntry entry;
    if (!WaitForAccessEntry(server.site, requestLine, entry)) {
        ADD_FAILURE() << "no access-log line for " << requestLine;
        return response;
    }
    EXPECT_EQ(entry.status, response.status) << requestLine;
    EXPECT_EQ(entry.bytes, static_cast<long>(response.body.size())) << requestLine;
    EXPECT_EQ(entry.client, sourceAddress == nullptr ? "127.0.0.1" : sourceAddress) << requestLine;
    if (expectedUser != nullptr) {
        EXPECT_EQ(entry.user, expectedUser) << requestLine;
    }
    return response;
}

int RunProgram(const std::vector<std::string>& argv, std::string& output, int timeoutMs) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that adddup2 makes as
    // descriptor 1 does not carry the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // posix_spawnp takes writable char pointers, so args points into this copy, which must live
    // until the call returns. argv needs at least the program name.
    std::vector<std::string> copy = argv;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t child = -1;
    int rc = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds the write end, read would never report end of file.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return -1;
    }
    output.clear();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // A killed child has not exited normally, so the result is -1; output keeps what
            // arrived before the deadline.
            kill(child, SIGKILL);
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        // Time-outs and interrupted polls go back to the deadline check rather than ending the
        // read.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string UrlOf(const TestServer& server, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.port) + path;
}
