/*
 * Sets up a site, runs the server on it and reads back what the server logged. The constructor
 * writes the page and MIME types, so a test can still add files and settings before StartServer;
 * TearDown then stops a server that is still running and expects exit status 0. The log readers
 * build on each other: SerialOf finds a connection's serial, LinesOf filters by it, and the
 * counting and waiting functions use those lines, reading the log afresh on each call.
 */
#include "served_site.h"

#include <unistd.h>

#include <sstream>

#include "support/wait_until.h"

ServedSite::ServedSite() {
    site.WriteHtml("index.html", kNormalPage);
    site.InstallMimeTypes();
}

void ServedSite::TearDown() {
    if (server && server->Running()) {
        EXPECT_EQ(server->Stop(), 0) << server->Output();
    }
}

bool ServedSite::StartServer() {
    server = std::make_unique<TestServer>(site);
    return server->Start();
}

::testing::AssertionResult ServedSite::ServesNormalRequest() {
    HttpResponse response = server->Get("/index.html");
    if (response.status == 200 && response.body == kNormalPage) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "normal request answered: " << response.raw;
}

// The caller owns the returned descriptor and must close it. A partial send counts as failure, and
// MSG_NOSIGNAL makes a closed peer an error instead of a SIGPIPE that would end the test.
int ServedSite::SendRequest(const std::string& request) {
    int fd = server->Connect();
    if (fd < 0) return -1;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

void ServedSite::WriteScript(const std::string& name, const std::string& body) {
    site.WriteHtml(name, "#!/bin/sh\n" + body, 0755);
}

std::string ServedSite::SerialOf(const std::string& text) const {
    std::istringstream lines(site.ReadEventLog());
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) == std::string::npos) continue;
        // "[stamp] [n] text": the serial is the second bracket.
        size_t open = line.find("] [");
        if (open == std::string::npos) continue;
        size_t close = line.find(']', open + 2);
        // Keeps the brackets: in "[s] [7] text" open is 2 and close is 6, so three characters from
        // 4 give "[7]".
        if (close != std::string::npos) return line.substr(open + 2, close - open - 1);
    }
    return {};
}

std::vector<std::string> ServedSite::LinesOf(const std::string& serial) const {
    std::vector<std::string> found;
    if (serial.empty()) return found;
    std::istringstream lines(site.ReadEventLog());
    for (std::string line; std::getline(lines, line);) {
        // The closing bracket in the serial keeps "[1]" from matching "[12]".
        if (line.find("] " + serial + " ") != std::string::npos) found.push_back(line);
    }
    return found;
}

int ServedSite::CountInConnection(const std::string& serial, const std::string& text) const {
    int count = 0;
    for (const std::string& line : LinesOf(serial)) count += line.find(text) != std::string::npos;
    return count;
}

bool ServedSite::WaitForInConnection(const std::string& serial, const std::string& text, int timeoutMs) const {
    return WaitUntil([&] { return CountInConnection(serial, text) > 0; }, timeoutMs, 20);
}
