#pragma once
// A site served by the real binary for the robustness tests, with a normal
// page that must keep working after every fault, and readers of the event
// log by connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/loopback_peer.h"
#include "support/test_server.h"
#include "support/test_site.h"
#include "support/text_search.h"

class ServedSite : public testing::Test {
protected:
    static constexpr const char* kNormalPage = "<p>still serving</p>\n";

    ServedSite();
    void TearDown() override;

    // Starts the server; false when it did not come up.
    bool StartServer();
    // GET /index.html gives 200 and the page, on a new connection.
    ::testing::AssertionResult ServesNormalRequest();
    // Sends the request on a new connection and returns it unread; -1 when
    // it could not be sent.
    int SendRequest(const std::string& request);
    // A CGI program in the top directory: a shell script.
    void WriteScript(const std::string& name, const std::string& body);

    // "[n]" of the first connection whose event-log lines contain text, or "".
    std::string SerialOf(const std::string& text) const;
    // That connection's event-log lines.
    std::vector<std::string> LinesOf(const std::string& serial) const;
    // Lines of that connection that contain text.
    int CountInConnection(const std::string& serial, const std::string& text) const;
    // Waits until a line of that connection contains text: its completion
    // line comes after the close the client has already seen.
    bool WaitForInConnection(const std::string& serial, const std::string& text, int timeoutMs = 10000) const;

    TestSite site;
    std::unique_ptr<TestServer> server;
};
