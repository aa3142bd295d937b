// More slow clients than the pool has workers: the surplus gets the fixed
// 503 reply at once from the main thread, and once the slow clients leave
// normal requests are served again, without a restart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "process_figures.h"
#include "served_site.h"

namespace {

constexpr int kMaxWorkers = 512;
constexpr int kInitialWorkers = 4;
constexpr int kSurplus = 88;
const char kBusyReply[] =
    "HTTP/1.1 503 Server Too Busy\r\nContent-Type: text/plain\r\n\r\n503 Server Too Busy\r\n";
// A slow client: the request line and the start of a header, then nothing.
const char kSlowStart[] = "GET /index.html HTTP/1.0\r\nX-Slow: ";

class Overload : public ServedSite {};

TEST_F(Overload, SurplusGetsTheBusyReplyAtOnceAndServiceComesBack) {
    ASSERT_TRUE(RaiseDescriptorLimit(8192));
    site.SetDword("WebServer", "LogLevel", 2);
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(ServesNormalRequest());
    const ProcessFigures before = SettledProcessFigures(server->pid);
    ReportFigures("before", before);

    // Every worker the pool may have is held by a slow client, in the
    // middle of reading its request (the 30 s receive time-out is far off).
    std::vector<int> slow;
    for (int i = 0; i < kMaxWorkers; ++i) {
        const int fd = SendRequest(kSlowStart);
        ASSERT_GE(fd, 0) << "slow client " << i;
        slow.push_back(fd);
    }
    const int fullThreads = before.threads + kMaxWorkers - kInitialWorkers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (ReadProcessFigures(server->pid).threads < fullThreads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(ReadProcessFigures(server->pid).threads, fullThreads);

    int busyReplies = 0;
    int otherReplies = 0;
    long slowestMs = 0;
    for (int i = 0; i < kSurplus; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const int fd = SendRequest(kSlowStart);
        ASSERT_GE(fd, 0) << "surplus client " << i;
        const std::string reply = ReceiveUntilClose(fd, 10000);
        const long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        slowestMs = std::max(slowestMs, ms);
        (reply == kBusyReply ? busyReplies : otherReplies) += 1;
        close(fd);
    }
    const ProcessFigures full = ReadProcessFigures(server->pid);
    ReportFigures("full", full);
    ReportFigure("slow_clients", kMaxWorkers);
    ReportFigure("surplus_clients", kSurplus);
    ReportFigure("busy_replies_503", busyReplies);
    ReportFigure("other_replies", otherReplies);
    ReportFigure("slowest_busy_reply_ms", slowestMs);
    EXPECT_EQ(busyReplies, kSurplus);
    // At once: long before any slow client's 30 s time-out frees a worker.
    EXPECT_LT(slowestMs, 10000);
    EXPECT_EQ(full.threads, fullThreads) << "no worker beyond the maximum";
    EXPECT_EQ(full.descriptors, before.descriptors + kMaxWorkers);

    for (int fd : slow) close(fd);
    // The workers see their clients leave and take work again.
    bool served = false;
    int attempts = 0;
    for (; attempts < 50 && !served; ++attempts) {
        served = ServesNormalRequest();
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ReportFigure("attempts_until_served", attempts);
    EXPECT_TRUE(served);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(ServesNormalRequest()) << "request " << i << " after the overload";
    EXPECT_TRUE(WaitForDescriptors(server->pid, before.descriptors, 10000));
    const ProcessFigures after = ReadProcessFigures(server->pid);
    ReportFigures("after", after);
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(CountOf(site.ReadEventLog(), "Could not dispatch HTTP thread."), kSurplus);
}

}  // namespace
