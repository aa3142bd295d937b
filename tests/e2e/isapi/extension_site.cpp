#include "extension_site.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// "... \"GET /x HTTP/1.0\" 200 17": the two numbers after the quoted line.
std::optional<AccessRecord> FindAccess(const std::string& log, const std::string& requestLine) {
    std::string quoted = "\"" + requestLine + "\" ";
    size_t at = log.find(quoted);
    if (at == std::string::npos) return std::nullopt;
    std::istringstream rest(log.substr(at + quoted.size()));
    AccessRecord record;
    if (!(rest >> record.status >> record.bytes)) return std::nullopt;
    return record;
}

}  // namespace

ExtensionSite::ExtensionSite() { tracePath = site.root + "/extension-trace.txt"; }

void ExtensionSite::Install(const std::string& example, const std::string& name) {
    site.CopyIntoHtml(ExamplePath(example), name.empty() ? example : name);
}

void ExtensionSite::StartServer(const std::vector<std::string>& environment) {
    server = std::make_unique<TestServer>(site);
    server->environment.push_back("KORVANE_EXTENSION_LOG=" + tracePath);
    server->environment.insert(server->environment.end(), environment.begin(), environment.end());
    ASSERT_TRUE(server->Start()) << server->Output();
}

std::string ExtensionSite::KeyOf(const std::string& name) const {
    return fs::canonical(fs::path(site.htmlDir) / name).string();
}

std::optional<AccessRecord> ExtensionSite::WaitForAccess(const std::string& requestLine, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (auto record = FindAccess(site.ReadAccessLog(), requestLine)) return record;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> ExtensionSite::EventLines(const std::string& text) const {
    std::vector<std::string> lines;
    std::istringstream log(site.ReadEventLog());
    for (std::string line; std::getline(log, line);) {
        if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

std::string ExtensionSite::SerialOf(const std::string& text) const {
    std::vector<std::string> lines = EventLines(text);
    if (lines.empty()) return "";
    // "[stamp] [n] text": the second bracketed part, with its brackets.
    size_t open = lines[0].find("] [");
    if (open == std::string::npos) return "";
    size_t close = lines[0].find(']', open + 2);
    return lines[0].substr(open + 2, close - open - 1);
}

std::string ExtensionSite::Trace() const { return ReadFileText(tracePath); }

std::string SendInPieces(TestServer& server, const std::vector<std::string>& pieces, int pauseMs,
                         bool halfCloseAfter) {
    int fd = server.Connect();
    if (fd < 0) {
        ADD_FAILURE() << "cannot connect";
        return "";
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        size_t sent = 0;
        while (sent < pieces[i].size()) {
            ssize_t n = send(fd, pieces[i].data() + sent, pieces[i].size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
    }
    if (halfCloseAfter) shutdown(fd, SHUT_WR);
    std::string received;
    auto deadline = Clock::now() + std::chrono::seconds(15);
    char buffer[8192];
    while (Clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0) continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return received;
}
