// The running server with every worker slot taken: the next client gets
// the fixed 503 reply from the main thread, and the event log says why.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_peer.h"
#include "support/test_server.h"
#include "support/test_site.h"

namespace {

constexpr int kMaxWorkers = 512;
const char kBusyReply[] =
    "HTTP/1.1 503 Server Too Busy\r\nContent-Type: text/plain\r\n\r\n503 Server Too Busy\r\n";

// Threads of the process, from /proc; -1 when it cannot be read.
int ThreadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

// The server starts four workers: four silent clients are taken by them,
// and only the fifth makes the pool start another.
TEST(ServerBusyTest, FourWorkersAtStartAndTheFifthClientStartsAnother) {
    TestSite site;
    TestServer server(site);
    ASSERT_TRUE(server.Start()) << ReadFileText(server.stderrPath);
    // The pool is created after the listeners open; this line follows it.
    ASSERT_TRUE(server.WaitForLog("is awaiting connections...")) << site.ReadEventLog();
    const int idleThreads = ThreadsOf(server.pid);

    std::vector<int> silent;
    for (int i = 0; i < 5; ++i) {
        silent.push_back(server.Connect());
        ASSERT_GE(silent.back(), 0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ThreadsOf(server.pid) == idleThreads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Connections are dispatched in order, so the four before it were taken
    // by the workers that were waiting.
    EXPECT_EQ(ThreadsOf(server.pid), idleThreads + 1);

    for (int fd : silent) close(fd);
    EXPECT_EQ(server.Stop(), 0);
}

// 512 silent clients hold every worker in its request read (the production
// 30 s time-out); the 513th is refused by the main thread.
TEST(ServerBusyTest, EverySlotBusyGivesTheNextClientTheFixed503) {
    TestSite site;
    TestServer server(site);
    ASSERT_TRUE(server.Start()) << ReadFileText(server.stderrPath);
    // The pool is created after the listeners open; this line follows it.
    ASSERT_TRUE(server.WaitForLog("is awaiting connections...")) << site.ReadEventLog();
    const int idleThreads = ThreadsOf(server.pid);
    ASSERT_GT(idleThreads, 4);

    std::vector<int> silent;
    for (int i = 0; i < kMaxWorkers; ++i) {
        const int fd = server.Connect();
        ASSERT_GE(fd, 0) << "client " << i;
        silent.push_back(fd);
    }
    // Four workers existed at the start; every further silent client started
    // one more. A worker is reserved when its connection is dispatched, so
    // once all have started no slot is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ThreadsOf(server.pid) < idleThreads + kMaxWorkers - 4 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(ThreadsOf(server.pid), idleThreads + kMaxWorkers - 4);

    const int refused = server.Connect();
    ASSERT_GE(refused, 0);
    EXPECT_EQ(ReceiveUntilClose(refused, 10000), kBusyReply);
    close(refused);
    EXPECT_TRUE(server.WaitForLog("Could not dispatch HTTP thread.")) << site.ReadEventLog();
    EXPECT_EQ(ThreadsOf(server.pid), idleThreads + kMaxWorkers - 4) << "no worker beyond the maximum";
    // A client that sent its request before being refused still reads the
    // whole reply (the close then resets, as it does for unread input).
    const int talker = server.Connect();
    ASSERT_GE(talker, 0);
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(talker, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    EXPECT_EQ(ReceiveUntilClose(talker, 10000), kBusyReply);
    close(talker);

    for (int fd : silent) close(fd);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
