// Faults of programs, extensions and clients: after each one the server
// serves a normal request, the event log records the fault once, and
// nothing is left behind (no child process, no descriptor).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

#include "process_figures.h"
#include "served_site.h"
#include "support/wait_until.h"

namespace {

constexpr const char* kCompletedBadly = "Connection completed unsuccessfully";
constexpr const char* kCompletedWell = "Connection completed successfully";

class Faults : public ServedSite {
protected:
    // The descriptors of the start again, and no child process; the figures
    // after the fault are reported.
    void ExpectNothingLeftBehind(const ProcessFigures& before) {
        EXPECT_TRUE(WaitForNoChildren(server->pid, 10000));
        EXPECT_TRUE(WaitForDescriptors(server->pid, before.descriptors, 10000));
        const ProcessFigures after = ReadProcessFigures(server->pid);
        ReportFigures("after", after);
        EXPECT_EQ(after.descriptors, before.descriptors);
        EXPECT_EQ(after.children, 0);
    }
};

// A program that dies of a signal, and one that ends without a word: the
// client gets no response, the connection is recorded once as unsuccessful,
// no access-log record claims a status, and the child is reaped.
TEST_F(Faults, CgiProgramThatCrashesOrSaysNothing) {
    WriteScript("crash.exe", "printf 'Content-Type: text/plain\\r\\n'\nkill -SEGV $$\n");
    WriteScript("quiet.exe", "exit 0\n");
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(ServesNormalRequest());
    const ProcessFigures before = SettledProcessFigures(server->pid);
    ReportFigures("before", before);

    for (const char* program : {"crash.exe", "quiet.exe"}) {
        HttpResponse response = server->Get(std::string("/") + program);
        EXPECT_EQ(response.raw, "") << program;
        EXPECT_TRUE(ServesNormalRequest()) << "after " << program;
        std::string serial = SerialOf("Requested CGI: " + site.htmlDir + "/" + program);
        ASSERT_FALSE(serial.empty()) << site.ReadEventLog();
        EXPECT_TRUE(WaitForInConnection(serial, kCompletedBadly)) << site.ReadEventLog();
        EXPECT_EQ(CountInConnection(serial, kCompletedBadly), 1) << site.ReadEventLog();
        EXPECT_EQ(CountInConnection(serial, kCompletedWell), 0) << site.ReadEventLog();
        EXPECT_EQ(CountOf(site.ReadAccessLog(), std::string("GET /") + program), 0) << site.ReadAccessLog();
    }
    ExpectNothingLeftBehind(before);
}

// A program that floods its output to a client that stopped reading: the
// send time-out ends the relay, the program is stopped instead of being
// drained for ever, and the worker serves again. Waits on the production
// 30 s time-out (each send that still trickles a little into the client's
// window restarts it), the only way to show it.
TEST_F(Faults, FloodToAClientThatStopsReadingFreesTheWorker) {
    WriteScript("flood.exe", "printf 'Content-Type: application/octet-stream\\r\\n\\r\\n'\nexec cat /dev/zero\n");
    ASSERT_TRUE(StartServer());
    const ProcessFigures before = SettledProcessFigures(server->pid);
    ReportFigures("before", before);

    int client = SendRequest("GET /flood.exe HTTP/1.0\r\n\r\n");
    ASSERT_GE(client, 0);
    // The client reads nothing from here on: the socket buffers fill, and
    // the server's send waits for its time-out.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(server->WaitForLog("Winsock send error : ", 150000)) << site.ReadEventLog();
    const long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    ReportFigure("seconds_until_send_failed", seconds);
    // The program is stopped although it never ends by itself.
    EXPECT_TRUE(WaitForNoChildren(server->pid, 10000)) << "the flooding program still runs";
    close(client);
    std::string serial = SerialOf("Requested CGI: " + site.htmlDir + "/flood.exe");
    ASSERT_FALSE(serial.empty());
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = CountInConnection(serial, kCompletedBadly) == 1;
        if (!ended) usleep(100 * 1000);
    }
    EXPECT_TRUE(ended) << site.ReadEventLog();
    EXPECT_EQ(CountInConnection(serial, "Winsock send error : "), 1) << site.ReadEventLog();
    EXPECT_TRUE(ServesNormalRequest());
    ExpectNothingLeftBehind(before);
}

// A client that resets the connection in the middle of a large file: the
// send fails once, is logged once, the file is closed, and the next request
// is served.
TEST_F(Faults, ClientThatResetsInTheMiddleOfALargeFile) {
    site.WriteHtml("large.bin", std::string(32 * 1024 * 1024, 'x'));
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(ServesNormalRequest());
    const ProcessFigures before = SettledProcessFigures(server->pid);
    ReportFigures("before", before);

    int client = SendRequest("GET /large.bin HTTP/1.0\r\n\r\n");
    ASSERT_GE(client, 0);
    size_t received = 0;
    char buffer[16384];
    while (received < 256 * 1024) {
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        received += static_cast<size_t>(n);
    }
    linger reset{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(client);
    ReportFigure("bytes_read_before_reset", static_cast<long>(received));

    ASSERT_TRUE(server->WaitForLog("Winsock send error : ", 10000)) << site.ReadEventLog();
    std::string serial = SerialOf("Requested file: " + site.htmlDir + "/large.bin");
    ASSERT_FALSE(serial.empty());
    EXPECT_TRUE(ServesNormalRequest());
    EXPECT_TRUE(WaitForInConnection(serial, kCompletedBadly)) << site.ReadEventLog();
    EXPECT_EQ(CountInConnection(serial, "Winsock send error : "), 1) << site.ReadEventLog();
    EXPECT_EQ(CountInConnection(serial, kCompletedBadly), 1) << site.ReadEventLog();
    ExpectNothingLeftBehind(before);
}

// An extension that faults on every one of 1000 requests: each request gets
// its 500 page, each fault is logged once, and the server goes on serving.
TEST_F(Faults, ExtensionThatFaultsOnEveryOneOfAThousandRequests) {
    site.CopyIntoHtml(ExamplePath("fault.dll"), "fault.dll");
    site.SetDword("WebServer", "LogLevel", 2);
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(ServesNormalRequest());
    ASSERT_EQ(server->Get("/fault.dll?none").status, 200);
    const ProcessFigures before = SettledProcessFigures(server->pid);
    ReportFigures("before", before);

    constexpr int kRequests = 1000;
    int errors = 0;
    int others = 0;
    for (int i = 0; i < kRequests; ++i) {
        HttpResponse response = server->Get(i % 2 == 0 ? "/fault.dll?before" : "/fault.dll?trap");
        (response.status == 500 ? errors : others) += 1;
    }
    ReportFigure("requests", kRequests);
    ReportFigure("answered_500", errors);
    ReportFigure("answered_otherwise", others);
    EXPECT_EQ(errors, kRequests);
    EXPECT_TRUE(ServesNormalRequest());
    EXPECT_EQ(server->Get("/fault.dll?none").status, 200);
    // A connection's lines reach the event log as one block when it ends,
    // which may be after its client saw the close.
    const char kFault[] = "ISAPI HttpExtensionProc() caused an exception.";
    WaitUntil([&] { return CountOf(site.ReadEventLog(), kFault) >= kRequests; });
    EXPECT_EQ(CountOf(site.ReadEventLog(), kFault), kRequests);
    ExpectNothingLeftBehind(before);
}

}  // namespace
