#pragma once
// A temporary site served by the real binary, with example extension
// modules copied into its HTML directory, and the readers the extension
// tests share: access-log records, event-log lines, and a client that sends
// a request in timed pieces.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/site_client.h"
#include "support/test_server.h"
#include "support/test_site.h"
#include "support/text_search.h"

struct AccessRecord {
    int status = 0;
    int bytes = 0;
};

class ExtensionSite : public testing::Test {
protected:
    ExtensionSite();

    // Copies a built example into the HTML directory under a name.
    void Install(const std::string& example, const std::string& name = "");
    // Starts the binary with the extension trace file in its environment;
    // extra NAME=value entries are added.
    void StartServer(const std::vector<std::string>& environment = {});
    // The key the server gives the file htmlDir/name: its canonical path.
    std::string KeyOf(const std::string& name) const;

    // The access-log record of the request line, waiting for it to appear.
    std::optional<AccessRecord> WaitForAccess(const std::string& requestLine, int timeoutMs = 5000);
    // Lines of the event log that contain text.
    std::vector<std::string> EventLines(const std::string& text) const;
    // The serial "[n]" of the first event-log line containing text, or "".
    std::string SerialOf(const std::string& text) const;
    // What the extensions traced (terminations, versions).
    std::string Trace() const;

    TestSite site;
    std::unique_ptr<TestServer> server;
    std::string tracePath;
};

// Sends the pieces on a new connection to the server, pausing pauseMs
// before each piece after the first; half-closes when asked; returns every
// byte received until the server closed.
std::string SendInPieces(TestServer& server, const std::vector<std::string>& pieces, int pauseMs,
                         bool halfCloseAfter);
