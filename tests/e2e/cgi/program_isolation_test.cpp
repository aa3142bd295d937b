// CGI programs behind the real binary cannot reach the server with their
// signals, and do not outlive it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/process_end.h"
#include "support/test_server.h"
#include "support/test_site.h"
#include "support/wait_until.h"

namespace {

// The server in a session of its own, as a service is: what reaches its
// group reaches nothing of the test's.
void StartAlone(TestServer& server) {
    server.executable = "/usr/bin/setsid";
    server.arguments = {KORVANE_BINARY};
}

// "kill 0" at a program's exit signals the program's own group: the server
// goes on serving.
TEST(ProgramIsolation, KillZeroInAProgramLeavesTheServerRunning) {
    TestSite site("korvane");
    site.WriteHtml("index.html", "still here\n");
    site.WriteHtml("trap.exe",
                   "#!/bin/sh\ntrap 'kill 0' EXIT\nsleep 30 &\nprintf 'Content-Type: text/plain\\r\\n\\r\\nbye\\n'\n",
                   0755);
    TestServer server(site);
    StartAlone(server);
    ASSERT_TRUE(server.Start()) << server.Output();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(server.Get("/trap.exe").body, "bye\n");
    EXPECT_EQ(server.Get("/index.html").body, "still here\n");
    EXPECT_TRUE(server.Running());
    EXPECT_EQ(site.ReadEventLog().find("received shutdown notice"), std::string::npos) << site.ReadEventLog();
}

// A server killed outright takes its running programs along.
TEST(ProgramIsolation, AKilledServerLeavesNoProgramBehind) {
    TestSite site("korvane");
    site.WriteHtml("forever.exe",
                   "#!/bin/sh\necho $$ > forever.pid\nprintf 'Content-Type: text/plain\\r\\n\\r\\nforever\\n'\n"
                   "exec sleep 300\n",
                   0755);
    TestServer server(site);
    StartAlone(server);
    ASSERT_TRUE(server.Start()) << server.Output();
    const int client = server.Connect();
    ASSERT_GE(client, 0);
    const std::string request = "GET /forever.exe HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    const std::string pidFile = site.htmlDir + "/forever.pid";
    ASSERT_TRUE(WaitUntil([&] { return std::atoi(ReadFileText(pidFile).c_str()) > 0; }));
    const pid_t program = std::atoi(ReadFileText(pidFile).c_str());
    ASSERT_FALSE(ProcessEnded(program));

    EXPECT_EQ(server.Stop(SIGKILL), 128 + SIGKILL);
    EXPECT_TRUE(ProcessEndsSoon(program, 10000)) << "program " << program << " outlived the server";
    if (!ProcessEnded(program)) kill(program, SIGKILL);
    close(client);
}

}  // namespace
