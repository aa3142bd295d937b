// A server out of descriptors: a pending connection it cannot accept waits
// for a moment instead of being offered again at once, the condition is
// logged once per episode, and once descriptors are free the waiting
// connection and every later one are served. At start the server raises
// its soft descriptor limit to the hard limit.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "process_figures.h"
#include "served_site.h"

namespace {

const char kAcceptFailed[] = "Winsock accept error: 10024.";
const char kAcceptingAgain[] = "Accepting connections again";
// A client that holds a worker and a descriptor: the request line and the
// start of a header, then nothing (the 30 s head bound is far off).
const char kHolding[] = "GET /index.html HTTP/1.0\r\nX-Slow: ";

// "Max open files" of /proc/<pid>/limits: soft and hard, -1 for unlimited.
bool DescriptorLimits(pid_t pid, long& soft, long& hard) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max open files", 0) != 0) continue;
        std::istringstream fields(line.substr(14));
        std::string softText, hardText;
        if (!(fields >> softText >> hardText)) return false;
        soft = softText == "unlimited" ? -1 : std::stol(softText);
        hard = hardText == "unlimited" ? -1 : std::stol(hardText);
        return true;
    }
    return false;
}

// The descriptor limit at which the process has exactly `free` descriptor
// numbers left: the limit bounds the numbers, and descriptors it inherited
// may lie far above the rest.
long LimitLeaving(pid_t pid, int free) {
    std::set<long> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        open.insert(std::stol(entry.path().filename().string()));
    }
    long number = 0;
    for (int left = free; left > 0; ++number) {
        if (open.count(number) == 0) --left;
    }
    return number;
}

// Processor time the process has used, in clock ticks (utime + stime).
long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14) utime = std::stol(field);
        if (n == 15) stime = std::stol(field);
    }
    return utime + stime;
}

class DescriptorShortage : public ServedSite {
protected:
    static constexpr int kHolders = 4;

    // Lowers the server's soft descriptor limit (the limit alone, which the
    // test may raise again without privileges) to leave room for kHolders
    // holding clients and `spare` more, and starts the holders.
    void HoldAllBut(int spare, const rlimit& normal, int descriptorsBefore, std::vector<int>& holders) {
        const rlimit tight{static_cast<rlim_t>(LimitLeaving(server->pid, kHolders + spare)), normal.rlim_max};
        ASSERT_EQ(prlimit(server->pid, RLIMIT_NOFILE, &tight, nullptr), 0);
        for (int i = 0; i < kHolders; ++i) {
            const int fd = SendRequest(kHolding);
            ASSERT_GE(fd, 0);
            holders.push_back(fd);
        }
        ASSERT_TRUE(WaitForDescriptors(server->pid, descriptorsBefore + kHolders, 10000));
    }

    // Waits until the event log holds text at least count times.
    bool WaitForCount(const std::string& text, int count, int timeoutMs = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (CountOf(site.ReadEventLog(), text) < count) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
};

TEST_F(DescriptorShortage, TheSoftLimitIsRaisedToTheHardLimitAtStart) {
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    // The child inherits a low soft limit below the hard one.
    rlimit low = own;
    low.rlim_cur = 256;
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= 256) GTEST_SKIP() << "hard limit " << own.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const bool started = StartServer();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_TRUE(started);
    long soft = 0, hard = 0;
    ASSERT_TRUE(DescriptorLimits(server->pid, soft, hard));
    ReportFigure("soft_descriptor_limit", soft);
    ReportFigure("hard_descriptor_limit", hard);
    EXPECT_GT(soft, 256);
    if (hard != -1) {
        EXPECT_EQ(soft, hard);
    }
    EXPECT_TRUE(ServesNormalRequest());
}

TEST_F(DescriptorShortage, AcceptFailuresAreLoggedOncePerEpisodeAndServiceComesBack) {
    site.SetDword("WebServer", "LogLevel", 2);
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(ServesNormalRequest());
    const ProcessFigures before = SettledProcessFigures(server->pid);
    ReportFigures("before", before);

    rlimit normal{};
    ASSERT_EQ(prlimit(server->pid, RLIMIT_NOFILE, nullptr, &normal), 0);
    for (int episode = 1; episode <= 2; ++episode) {
        SCOPED_TRACE("episode " + std::to_string(episode));
        std::vector<int> holders;
        HoldAllBut(0, normal, before.descriptors, holders);
        if (HasFatalFailure()) return;

        // A full request that the server has no descriptor to accept.
        const int waiting = SendRequest("GET /index.html HTTP/1.0\r\n\r\n");
        ASSERT_GE(waiting, 0);
        ASSERT_TRUE(WaitForCount(kAcceptFailed, episode)) << site.ReadEventLog();
        const long ticksBefore = CpuTicks(server->pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const long ticks = CpuTicks(server->pid) - ticksBefore;
        const std::string during = site.ReadEventLog();
        ReportFigure("accept_error_lines_episode_" + std::to_string(episode), CountOf(during, kAcceptFailed));
        ReportFigure("cpu_ms_in_1500_ms_episode_" + std::to_string(episode), ticks * 1000 / sysconf(_SC_CLK_TCK));
        EXPECT_EQ(CountOf(during, kAcceptFailed), episode);

        // Descriptors to spare again: the waiting client is served, and so
        // is every later one. (The limit goes back up first: a connection
        // accepted while the holders' descriptors are being released could
        // find none for its file.)
        ASSERT_EQ(prlimit(server->pid, RLIMIT_NOFILE, &normal, nullptr), 0);
        const HttpResponse served = ParseResponse(ReceiveUntilClose(waiting, 10000));
        close(waiting);
        EXPECT_EQ(served.status, 200) << served.raw;
        EXPECT_EQ(served.body, kNormalPage);
        for (int fd : holders) close(fd);
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(ServesNormalRequest()) << "request " << i;
        EXPECT_TRUE(WaitForCount(kAcceptingAgain, episode));
        const std::string after = site.ReadEventLog();
        EXPECT_EQ(CountOf(after, kAcceptFailed), episode) << after;
        EXPECT_EQ(CountOf(after, kAcceptingAgain), episode) << after;
        EXPECT_TRUE(WaitForDescriptors(server->pid, before.descriptors, 10000));
    }
}

}  // namespace

namespace {

// A connection the server could accept with its last descriptor finds none
// for the file it asks for: that is the server's fault (500), not a missing
// page (a 404 would be cached as one), and the same request is served once
// descriptors are free.
TEST_F(DescriptorShortage, AFileThatCannotBeOpenedForWantOfDescriptorsIsAServerError) {
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(ServesNormalRequest());
    const ProcessFigures before = SettledProcessFigures(server->pid);
    rlimit normal{};
    ASSERT_EQ(prlimit(server->pid, RLIMIT_NOFILE, nullptr, &normal), 0);
    // Room for the holders and one more connection, but not for its file.
    std::vector<int> holders;
    HoldAllBut(1, normal, before.descriptors, holders);
    if (HasFatalFailure()) return;
    const int last = SendRequest("GET /index.html HTTP/1.0\r\n\r\n");
    ASSERT_GE(last, 0);
    const HttpResponse refused = ParseResponse(ReceiveUntilClose(last, 10000));
    close(last);
    ASSERT_EQ(prlimit(server->pid, RLIMIT_NOFILE, &normal, nullptr), 0);
    for (int fd : holders) close(fd);
    EXPECT_EQ(refused.status, 500) << refused.raw << site.ReadEventLog();
    EXPECT_EQ(refused.body.find(kNormalPage), std::string::npos);
    EXPECT_TRUE(ServesNormalRequest());
    const std::string accessLog = site.AccessLogOnceItHolds("\"GET /index.html HTTP/1.0\" 500 ");
    EXPECT_NE(accessLog.find("\"GET /index.html HTTP/1.0\" 500 "), std::string::npos) << accessLog;
}

}  // namespace
