/*
 * Runs the real server on a temporary site and reads back the traces it leaves. Modules are copied
 * into the HTML directory, then the server process is started with the trace file's path in its
 * environment. After the requests, the readers search the access log, event log and trace file of
 * that same site. SendInPieces works beside the fixture on a raw socket, where timing and
 * half-close can be controlled.
 */
#include "extension_site.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/loopback_peer.h"

namespace fs = std::filesystem;

ExtensionSite::ExtensionSite() { tracePath = site.root + "/extension-trace.txt"; }

void ExtensionSite::Install(const std::string& example, const std::string& name) {
    site.CopyIntoHtml(ExamplePath(example), name.empty() ? example : name);
}

void ExtensionSite::StartServer(const std::vector<std::string>& environment) {
    server = std::make_unique<TestServer>(site);
    // The environment is filled before Start, which launches the process.
    server->environment.push_back("KORVANE_EXTENSION_LOG=" + tracePath);
    server->environment.insert(server->environment.end(), environment.begin(), environment.end());
    ASSERT_TRUE(server->Start()) << server->Output();
}

std::string ExtensionSite::KeyOf(const std::string& name) const {
    // canonical resolves symbolic links and throws if the file does not exist, so install the file
    // first.
    return fs::canonical(fs::path(site.htmlDir) / name).string();
}

std::optional<AccessRecord> ExtensionSite::WaitForAccess(const std::string& requestLine, int timeoutMs) {
    AccessEntry entry;
    if (!WaitForAccessEntry(site, requestLine, entry, timeoutMs)) return std::nullopt;
    return AccessRecord{entry.status, static_cast<int>(entry.bytes)};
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
    // For "[stamp] [7] text" open is 6, the serial's bracket is at 8 and close is 10, so 3
    // characters, "[7]", are returned.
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
        SendText(fd, pieces[i]);  // the server may answer and close before all is sent
    }
    // Only the sending side is closed, so the response can still be received.
    if (halfCloseAfter) shutdown(fd, SHUT_WR);
    const std::string received = ReceiveUntilClose(fd, 15000);
    close(fd);
    return received;
}
