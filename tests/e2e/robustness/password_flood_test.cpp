// Wrong passwords sent by 128 clients at once, as ab -A sends them, and 128
// clients each with guesses of their own: every one is refused, the
// server's memory stays bounded (only a few hashes, 16 MiB each, run at
// once, and a guess sent again costs none), and a client with the right
// password is served during the flood. The peaks are printed as figures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "process_figures.h"
#include "served_site.h"
#include "support/base64_encode.h"
#include "support/test_site.h"

namespace {

constexpr int kClients = 128;
// Far below the 558 MB that a flood of one guess reached when every wrong
// password cost a hash of its own at once, far above the few hashes at a
// time allowed now.
constexpr long kPeakBoundKb = 200 * 1024;

long PeakKb(pid_t pid) {
    const std::string status = ReadFileText("/proc/" + std::to_string(pid) + "/status");
    std::smatch match;
    if (std::regex_search(status, match, std::regex("VmHWM:\\s+([0-9]+)"))) return std::stol(match[1]);
    return -1;
}

class PasswordFlood : public ServedSite {
protected:
    void SetUp() override {
        site.SetString("WebServer", "Auth", "-alice:right password");
        site.SetDword("WebServer", "LocalAuth", 1);  // the flood comes from 127.0.0.1
        site.SetDword("WebServer", "LogLevel", 2);
        ASSERT_TRUE(RaiseDescriptorLimit(4096));
        ASSERT_TRUE(StartServer());
        ASSERT_EQ(AuthenticatedStatus(), 200);
        startKb = PeakKb(server->pid);
        ReportFigure("peak_kb_before", startKb);
    }

    int AuthenticatedStatus() {
        return server->Get("/index.html", "Authorization: Basic " + Base64("alice:right password") + "\r\n").status;
    }

    long startKb = -1;
};

TEST_F(PasswordFlood, OneWrongGuessFromAb) {
    const std::string command = "ab -r -n 1200 -c " + std::to_string(kClients) +
                                " -s 60 -A nobody:wrongpw http://127.0.0.1:" + std::to_string(server->port) +
                                "/index.html 2>&1";
    std::atomic<bool> done{false};
    int servedDuring = 0;
    std::thread probe([&] {
        while (!done) {
            if (AuthenticatedStatus() == 200) ++servedDuring;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    done = true;
    probe.join();
    const long peak = PeakKb(server->pid);
    ReportFigure("peak_kb_after_one_guess_flood", peak);
    ReportFigure("authenticated_probes_served_during_flood", servedDuring);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Non-2xx responses:      1200"), std::string::npos) << output;
    EXPECT_GE(servedDuring, 1);
    if (kJudgeMemory) {
        EXPECT_LE(peak, kPeakBoundKb) << "peak resident memory";
    }
    EXPECT_EQ(AuthenticatedStatus(), 200);
}

TEST_F(PasswordFlood, GuessesOfTheirOwn) {
    constexpr int kGuessesEach = 4;
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int g = 0; g < kGuessesEach; ++g) {
                const std::string credentials = "alice:guess " + std::to_string(c) + "-" + std::to_string(g);
                const int status =
                    server->Request("GET /index.html HTTP/1.0\r\nAuthorization: Basic " + Base64(credentials) +
                                        "\r\n\r\n", 120000)
                        .status;
                ++(status == 401 ? refused : other);
            }
        });
    }
    const int servedDuring = AuthenticatedStatus() == 200;
    for (std::thread& client : clients) client.join();
    const long peak = PeakKb(server->pid);
    ReportFigure("peak_kb_after_distinct_guesses_flood", peak);
    EXPECT_EQ(refused.load(), kClients * kGuessesEach);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(servedDuring, 1) << "an authenticated client was refused during the flood";
    if (kJudgeMemory) {
        EXPECT_LE(peak, kPeakBoundKb) << "peak resident memory";
    }
}

}  // namespace
