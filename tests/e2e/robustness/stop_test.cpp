// The stop is bounded in all: CGI programs that never end are ended after
// their short grace, connections still open after the stop's grace (the
// socket time-out) are ended, and the server exits 0 with its stopping lines
// in their order. Both tests print how long SIGTERM took.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "process_figures.h"
#include "served_site.h"
#include "support/process_end.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous bounds on the whole stop, far above its grace periods: a stop
// that waits for its clients or programs never ends within them.
constexpr int kProgramStopBoundMs = 20000;
constexpr int kStopBoundMs = 90000;

// Reads from fd until text has arrived; what came.
std::string ReadUntil(int fd, const std::string& text, int timeoutMs = 10000) {
    std::string data;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[4096];
    while (data.find(text) == std::string::npos && Clock::now() < deadline) {
        ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0) break;
        if (n > 0) {
            data.append(chunk, static_cast<size_t>(n));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return data;
}

// The number after label in text; 0 when there is none.
pid_t PidAfter(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + label.size());
}

class Stop : public ServedSite {
protected:
    // SIGTERM and the seconds until the server has exited (-1: not within
    // boundMs; it is killed then).
    double TimedStop(int boundMs) {
        const auto start = Clock::now();
        kill(server->pid, SIGTERM);
        exitStatus = server->Wait(boundMs);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (exitStatus < 0) {
            kill(server->pid, SIGKILL);
            server->Wait(10000);
            return -1;
        }
        return seconds;
    }
    int exitStatus = -1;
};

// A program that keeps its output open and never ends, and one that ends
// but leaves a grandchild holding its output: both are ended with their
// groups once the short grace for programs is over, their requests end
// unfinished, and the server exits 0.
TEST_F(Stop, NeverEndingProgramsAreEndedAfterTheirGrace) {
    WriteScript("forever.exe", "printf 'Content-Type: text/plain\\r\\n\\r\\npid %s.\\n' $$\nexec sleep 300\n");
    WriteScript("orphan.exe",
                "sleep 300 &\nprintf 'Content-Type: text/plain\\r\\n\\r\\ngrandchild %s.\\n' $!\nexit 0\n");
    ASSERT_TRUE(StartServer());
    const int forever = SendRequest("GET /forever.exe HTTP/1.0\r\n\r\n");
    const int orphan = SendRequest("GET /orphan.exe HTTP/1.0\r\n\r\n");
    ASSERT_GE(forever, 0);
    ASSERT_GE(orphan, 0);
    const std::string foreverSeen = ReadUntil(forever, ".\n");
    const std::string orphanSeen = ReadUntil(orphan, ".\n");
    const pid_t program = PidAfter(foreverSeen, "pid "), grandchild = PidAfter(orphanSeen, "grandchild ");
    ASSERT_GT(program, 0) << foreverSeen;
    ASSERT_GT(grandchild, 0) << orphanSeen;

    // The clients read on, as a browser would, and close at the end of the
    // stream: nothing more comes before it.
    std::string foreverRest = "unread", orphanRest = "unread";
    auto reader = [](int fd, std::string& rest) {
        return std::thread([fd, &rest] {
            rest = ReceiveUntilClose(fd, kProgramStopBoundMs);
            close(fd);
        });
    };
    std::thread readers[] = {reader(forever, foreverRest), reader(orphan, orphanRest)};
    const double seconds = TimedStop(kProgramStopBoundMs);
    for (std::thread& thread : readers) thread.join();
    ReportFigure("sigterm_ms_with_never_ending_cgi", static_cast<long>(seconds * 1000));
    ASSERT_GE(seconds, 0) << "the stop waited for the programs";
    EXPECT_EQ(exitStatus, 0);
    EXPECT_TRUE(ProcessEndsSoon(program));
    EXPECT_TRUE(ProcessEndsSoon(grandchild));
    EXPECT_EQ(foreverRest, "");
    EXPECT_EQ(orphanRest, "");

    const std::string log = site.ReadEventLog();
    const size_t deleting = log.find("Deleting thread pool...");
    const size_t exiting = log.find("Korvane exiting.");
    ASSERT_NE(deleting, std::string::npos) << log;
    ASSERT_NE(exiting, std::string::npos) << log;
    for (const char* name : {"forever.exe", "orphan.exe"}) {
        const std::string serial = SerialOf(std::string("Requested CGI: ") + site.htmlDir + "/" + name);
        ASSERT_FALSE(serial.empty()) << log;
        EXPECT_EQ(CountInConnection(serial, "Terminating CGI process."), 1) << log;
        EXPECT_EQ(CountInConnection(serial, "Connection completed unsuccessfully"), 1) << log;
        const size_t ended = log.find("] " + serial + " Terminating CGI process.");
        EXPECT_TRUE(ended > deleting && ended < exiting) << log;
    }
}

// Clients that never finish: a request body, a request head and a download
// that trickle or stall. After the stop's one grace they are ended, and the
// server exits 0.
TEST_F(Stop, SlowClientsAreEndedAfterTheGrace) {
    site.CopyIntoHtml(ExamplePath("echo.exe"), "echo.exe");
    site.WriteHtml("large.bin", std::string(32 * 1024 * 1024, 'x'));
    ASSERT_TRUE(StartServer());
    const int body = SendRequest("POST /echo.exe HTTP/1.0\r\nContent-Length: 100000\r\n\r\n");
    const int head = SendRequest("GET /index.html HTTP/1.0\r\nX-Slow: ");
    const int download = SendRequest("GET /large.bin HTTP/1.0\r\n\r\n");
    ASSERT_GE(body, 0);
    ASSERT_GE(head, 0);
    ASSERT_GE(download, 0);
    // One byte every second on the body and the head; the download is never
    // read.
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done.load()) {
            send(body, "x", 1, MSG_NOSIGNAL);
            send(head, "y", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    ASSERT_TRUE(server->WaitForLog("Requested CGI: " + site.htmlDir + "/echo.exe"));
    ASSERT_TRUE(server->WaitForLog("Requested file: " + site.htmlDir + "/large.bin"));

    const double seconds = TimedStop(kStopBoundMs);
    done.store(true);
    trickle.join();
    ReportFigure("sigterm_ms_with_slow_clients", static_cast<long>(seconds * 1000));
    EXPECT_GE(seconds, 0) << "the stop waited for its clients";
    EXPECT_EQ(exitStatus, 0);
    for (int fd : {body, head, download}) close(fd);
    const std::string log = site.ReadEventLog();
    EXPECT_NE(log.find("Korvane exiting."), std::string::npos) << log;
    EXPECT_GE(CountOf(log, "Connection completed unsuccessfully"), 3) << log;
}

}  // namespace
