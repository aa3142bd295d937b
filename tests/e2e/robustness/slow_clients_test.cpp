// Clients that trickle or stall, against the real binary with its
// production time-outs: a request head has 30 s in all, a request body and
// a download must keep a minimum rate, and a client that stops reading
// costs one send time-out. All four clients run at once, next to a normal
// client that must still be served.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "process_figures.h"
#include "served_site.h"

namespace {

using Clock = std::chrono::steady_clock;

long SecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
}

// A connection whose receive buffer is as small as the system allows,
// set before the connect so the advertised window stays small.
int ConnectSmall(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendText(int fd, const std::string& text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Sends text one byte every two seconds until the server answers or the
// text is out; returns the answer (empty when none came) and how many
// bytes went.
std::string Trickle(int fd, const std::string& text, size_t& sent) {
    sent = 0;
    std::string answer;
    while (sent < text.size()) {
        if (!SendText(fd, text.substr(sent, 1))) break;
        ++sent;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) > 0) {
            answer = ReceiveUntilClose(fd, 10000);
            break;
        }
    }
    return answer;
}

class SlowClients : public ServedSite {
protected:
    void SetUp() override {
        site.SetDword("WebServer", "LogLevel", 1);
        WriteScript("echo.exe", "printf 'Content-Type: text/plain\\r\\n\\r\\n'\ncat\n");
        site.WriteHtml("big.bin", std::string(64 << 20, 'b'));
        site.WriteHtml("medium.bin", std::string(4 << 20, 'm'));
        ASSERT_TRUE(StartServer());
    }
    // When a line of the connection holding serialText first held text;
    // waits up to timeoutMs.
    bool WaitForLine(const std::string& serialText, const std::string& text, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            const std::string serial = SerialOf(serialText);
            if (!serial.empty() && CountInConnection(serial, text) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

TEST_F(SlowClients, EachIsEndedWithinItsBoundWhileOthersAreServed) {
    const auto start = Clock::now();
    // A download that is never read.
    const int stalled = ConnectSmall(server->port);
    ASSERT_GE(stalled, 0);
    ASSERT_TRUE(SendText(stalled, "GET /big.bin HTTP/1.0\r\n\r\n"));

    // A request line that would take 66 s, one byte every 2 s.
    const std::string line = "GET /index.html?trickled HTTP/1.0";
    size_t headSent = 0;
    std::string headAnswer;
    long headSeconds = -1;
    std::thread head([&] {
        const int fd = server->Connect();
        if (fd < 0) return;
        headAnswer = Trickle(fd, line, headSent);
        headSeconds = SecondsSince(start);
        close(fd);
    });

    // A body of 100 bytes to a program, one byte every 2 s: 200 s.
    const std::string body(100, 'x');
    size_t bodySent = 0;
    std::string bodyAnswer;
    long bodySeconds = -1;
    std::thread post([&] {
        const int fd = server->Connect();
        if (fd < 0) return;
        if (SendText(fd, "POST /echo.exe?slow-body HTTP/1.0\r\nContent-Length: 100\r\n\r\n")) {
            bodyAnswer = Trickle(fd, body, bodySent);
        }
        bodySeconds = SecondsSince(start);
        close(fd);
    });

    // A download read at 1 KiB every 5 s (about 200 bytes a second).
    std::atomic<bool> done{false};
    long slowRead = 0;
    std::thread reader([&] {
        const int fd = ConnectSmall(server->port);
        if (fd < 0 || !SendText(fd, "GET /medium.bin HTTP/1.0\r\n\r\n")) return;
        while (!done) {
            char piece[1024];
            const ssize_t n = recv(fd, piece, sizeof piece, MSG_DONTWAIT);
            if (n == 0) break;
            if (n > 0) slowRead += n;
            for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        close(fd);
    });
    // The stalled download: one send time-out (30 s), not one per piece.
    bool stallEnded = false;
    long stallSeconds = -1;
    std::thread stall([&] {
        stallEnded =
            WaitForLine("Requested file: " + site.htmlDir + "/big.bin", "Winsock send error : 10060.", 200000);
        stallSeconds = SecondsSince(start);
    });

    // Meanwhile the site serves everyone else.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(ServesNormalRequest());

    head.join();
    post.join();
    stall.join();
    EXPECT_TRUE(stallEnded) << site.ReadEventLog();
    EXPECT_LT(stallSeconds, 60);
    // The slow reader: ended once it fell below the minimum rate; its
    // connection completes after the final drain of at most 30 s.
    const bool slowEnded = WaitForLine("Requested file: " + site.htmlDir + "/medium.bin",
                                       "Connection completed unsuccessfully", 120000);
    const long slowSeconds = SecondsSince(start);
    done = true;
    reader.join();
    close(stalled);

    ReportFigure("head_trickler_ended_after_s", headSeconds);
    ReportFigure("body_trickler_ended_after_s", bodySeconds);
    ReportFigure("stalled_reader_send_error_after_s", stallSeconds);
    ReportFigure("slow_reader_completed_after_s", slowSeconds);
    ReportFigure("slow_reader_bytes_read", slowRead);

    // The head: a 408 about 30 s after the accept, long before the line was out.
    EXPECT_EQ(ParseResponse(headAnswer).status, 408) << headAnswer;
    EXPECT_LT(headSent, line.size());
    // The body: a failed receive (500), long before the body was out.
    EXPECT_EQ(ParseResponse(bodyAnswer).status, 500) << bodyAnswer;
    EXPECT_LT(bodySent, body.size());
    const std::string bodySerial = SerialOf("Requested URL: /echo.exe");
    EXPECT_EQ(CountInConnection(bodySerial, "Winsock receive error: 10060."), 1) << site.ReadEventLog();
    EXPECT_EQ(CountInConnection(bodySerial, "Client too slow"), 1) << site.ReadEventLog();
    // The slow download ended, logged once.
    EXPECT_TRUE(slowEnded) << site.ReadEventLog();
    EXPECT_LT(slowRead, 4 << 20);
    const std::string slowSerial = SerialOf("Requested file: " + site.htmlDir + "/medium.bin");
    EXPECT_EQ(CountInConnection(slowSerial, "Client too slow"), 1) << site.ReadEventLog();
    EXPECT_EQ(CountInConnection(slowSerial, "Winsock send error : 10060."), 1) << site.ReadEventLog();

    EXPECT_TRUE(ServesNormalRequest());
    // The access log shows what came of the trickled request line.
    const std::string accessLog = site.ReadAccessLog();
    const size_t record = accessLog.find("\" 408 ");
    ASSERT_NE(record, std::string::npos) << accessLog;
    const size_t open = accessLog.rfind('"', record - 1);
    ASSERT_NE(open, std::string::npos) << accessLog;
    const std::string logged = accessLog.substr(open + 1, record - open - 1);
    EXPECT_GE(logged.size(), 5u) << accessLog;
    EXPECT_EQ(line.compare(0, logged.size(), logged), 0) << logged;
}

}  // namespace
