// The real binary's startup and shutdown: what a first start provisions,
// the bindings it listens on, the order of the log lines, the signals that
// end it, a request finished during the stop, and the maintenance timer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "log_text.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both banners are searched for as plain substrings. As the first and last entry of an ordered
// search they show that the log was opened before the other lines and closed after them.
const char kStartingBanner[] = "Log file starting ---";
const char kStoppingBanner[] = "Log file stopping ---";

// Starts the server speaking English and waits until it awaits connections.
::testing::AssertionResult StartReady(TestServer& server) {
    // Appended, not assigned, so variables a test has already set stay. It must come before Start,
    // because the log is then searched for the English message texts.
    server.environment.push_back(kEnglish);
    if (!server.Start()) return ::testing::AssertionFailure() << "did not start: " << server.Output();
    // A started process is not yet a ready one. Without this wait a test's signal could arrive
    // before the ready line is written, and the ordered log checks would fail now and then.
    if (!server.WaitForLog(MessageStart(kMsgAwaitingConnections))) {
        return ::testing::AssertionFailure() << "not ready:\n" << server.site.ReadEventLog();
    }
    return ::testing::AssertionSuccess();
}

TEST(FirstStart, StoresEveryDefaultEvenWhenItFails) {
    TestSite site;
    // The only value besides ProgramFilesDir; without a colon it opens nothing.
    site.SetString("WebServer", "Bindings", "80");
    TestServer server(site);
    server.provision = false;
    server.environment = {kEnglish};
    int status = server.Run();
    // Greater than zero rather than unequal to it, so a negative result fails as well.
    EXPECT_GT(status, 0) << "a failed start must not exit with success";
    EXPECT_NE(server.Output().find(MessageStart(kMsgNoListeners)), std::string::npos) << server.Output();

    const std::pair<const char*, std::string> texts[] = {
        {"BaseDir", site.baseDir},
        {"LogDir", site.logDir},
        {"TempDir", site.tempDir},
        {"HtmlDir", site.htmlDir},
    };
    for (const auto& [name, expected] : texts) {
        std::string value;
        // EXPECT rather than ASSERT, so one missing value does not hide the state of the others.
        EXPECT_TRUE(site.GetString("Directories", name, value)) << name;
        EXPECT_EQ(value, expected) << name;
    }
    std::string rotation;
    EXPECT_TRUE(site.GetString("General", "LogRotation", rotation));
    EXPECT_EQ(rotation, "None");
    const std::tuple<const char*, const char*, uint32_t> numbers[] = {
        {"General", "MaxLogFileSize", 10000},
        {"WebServer", "LogLevel", 2},
        {"WebServer", "RunAsService", 0},
    };
    for (const auto& [subkey, name, expected] : numbers) {
        // 99 is none of the expected numbers, so a read that succeeds without storing anything is
        // noticed. Starting from 0 would hide that for RunAsService.
        uint32_t value = 99;
        EXPECT_TRUE(site.GetDword(subkey, name, value)) << name;
        EXPECT_EQ(value, expected) << name;
    }
    EXPECT_TRUE(fs::is_directory(site.logDir));
    EXPECT_TRUE(fs::is_directory(site.tempDir));

    // The event log was opened, told why, and closed.
    const std::string log = site.ReadEventLog();
    // InOrder resumes behind each match, so other lines may lie between these five, but none of
    // the five may come early.
    EXPECT_TRUE(InOrder(log, {kStartingBanner, MessageStart(kMsgInitializing), MessageStart(kMsgNoListeners),
                              MessageStart(kMsgExiting), kStoppingBanner}));
    EXPECT_EQ(log.find(MessageStart(kMsgWinsockInitializing)), std::string::npos) << "a level-1 line at level 2";
    EXPECT_EQ(log.find(MessageStart(kMsgAwaitingConnections)), std::string::npos);
}

// One row of the bindings table. The marks stay in the texts until the loop passes them through
// Fill with one pair of ports, so {P} stands for the same number in the bindings, the listeners
// and the log texts of a row.
struct BindingsCase {
    const char* name;
    const char* bindings;                   // {P} and {Q}: two free ports
    std::vector<const char*> listeners;     // "address:port", sorted; empty: the start fails
    std::vector<const char*> logInOrder;    // event-log texts
    std::vector<const char*> logAbsent;
};

std::string Fill(std::string text, int p, int q) {
    for (auto [mark, port] : {std::pair{"{P}", p}, std::pair{"{Q}", q}}) {
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 3, std::to_string(port));
    }
    return text;
}

TEST(Bindings, ListenersFollowTheBindingsText) {
    // Texts of 1603 ("Listening on %s, port %d..."), 1604 ("Listening on
    // all IPs, port %d...") and 1650 ("Winsock listen error: %d.").
    const std::string none = MessageStart(kMsgNoListeners);
    const std::vector<BindingsCase> cases = {
        {"wildcard first", "*:{P} 127.0.0.1:{P}", {"0.0.0.0:{P}"}, {"all IPs, port {P}."}, {"127.0.0.1, port"}},
        {"wildcard last", "127.0.0.1:{P} *:{P}", {"0.0.0.0:{P}"}, {"all IPs, port {P}."}, {"127.0.0.1, port"}},
        {"three in order", "127.0.0.1:{P},127.0.0.2:{P};*:{Q}",
         {"0.0.0.0:{Q}", "127.0.0.1:{P}", "127.0.0.2:{P}"},
         {"127.0.0.1, port {P}.", "127.0.0.2, port {P}.", "all IPs, port {Q}."}, {}},
        {"duplicate", "127.0.0.1:{P} 127.0.0.1:{P}", {"127.0.0.1:{P}"}, {"127.0.0.1, port {P}."}, {}},
        {"no colon", "{P}", {}, {}, {"Listening"}},
        {"host name", "localhost:{P}", {}, {"255.255.255.255, port {P}.", "Winsock listen error: 10049."}, {}},
        {"port without digits", "127.0.0.1:http", {"127.0.0.1:*"}, {"127.0.0.1, port 0."}, {}},
        {"empty", "", {}, {}, {"Listening"}},
    };
    for (const BindingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The ports must differ. If they were equal, the wildcard on {Q} in the third row would
        // take over both addresses on {P}, and the expected list would be wrong.
        int p = FreePort(), q = FreePort();
        while (q == p) q = FreePort();
        TestSite site;
        site.SetString("WebServer", "Bindings", Fill(c.bindings, p, q));
        TestServer server(site);
        server.environment = {kEnglish};
        std::vector<std::string> expected;
        for (const char* l : c.listeners) expected.push_back(Fill(l, p, q));
        // A row without listeners describes a server that ends by itself, so Run can wait for its
        // status. In the other rows it has to stay up while its endpoints are read, and is stopped
        // afterwards.
        if (expected.empty()) {
            EXPECT_GT(server.Run(), 0);
            EXPECT_TRUE(InOrder(site.ReadEventLog(), {none, MessageStart(kMsgExiting), kStoppingBanner}));
        } else {
            ASSERT_TRUE(server.Start());
            std::vector<std::string> listening;
            for (const auto& [address, port] : server.ListeningEndpoints()) {
                listening.push_back(address + ":" + std::to_string(port));
            }
            // The order in which endpoints are reported does not matter. The table's lists are
            // sorted by address text, and since the addresses within a row differ, the port
            // numbers cannot change that order.
            std::sort(listening.begin(), listening.end());
            // The star is the table's own sign for a port that cannot be known beforehand, so this
            // row checks the address and a non-zero port instead of the whole text.
            if (expected.size() == 1 && expected[0] == "127.0.0.1:*") {
                // Port 0: the system picked one.
                ASSERT_EQ(listening.size(), 1u);
                EXPECT_EQ(listening[0].rfind("127.0.0.1:", 0), 0u) << listening[0];
                EXPECT_NE(listening[0], "127.0.0.1:0");
            } else {
                EXPECT_EQ(listening, expected);
            }
            EXPECT_EQ(server.Stop(), 0);
        }
        // Read after the server has ended on either path, so the lines of the shutdown are in it
        // too.
        std::string log = site.ReadEventLog();
        std::vector<std::string> inOrder;
        for (const char* text : c.logInOrder) inOrder.push_back(Fill(text, p, q));
        // An empty list passes trivially. The rows without expected texts rest on logAbsent, where
        // "Listening" rules out both 1603 and 1604, as both begin with that word.
        EXPECT_TRUE(InOrder(log, inOrder));
        for (const char* text : c.logAbsent) EXPECT_EQ(log.find(Fill(text, p, q)), std::string::npos) << text;
    }
}

TEST(Lifecycle, StartupAndShutdownLinesComeInOrder) {
    TestSite site;
    TestServer server(site);
    ASSERT_TRUE(StartReady(server));
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(server.Stop(), 0);
    // Idle workers end at once; they do not sit out their 30 s idle time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
    // The listening line is compared with its address and port filled in, the others only up to
    // their first placeholder. The level-1 detail lines are expected here because this site sets
    // no level of its own; the next test raises it.
    EXPECT_TRUE(InOrder(site.ReadEventLog(),
                        {kStartingBanner, MessageStart(kMsgInitializing), MessageStart(kMsgWinsockInitializing),
                         MessageText(kMsgListeningOn, "127.0.0.1", server.port), MessageStart(kMsgInitThreadPool),
                         MessageStart(kMsgAwaitingConnections), MessageStart(kMsgShutdownNotice),
                         MessageStart(kMsgClosingListeners), MessageStart(kMsgDeletingThreadPool),
                         MessageStart(kMsgExiting), kStoppingBanner}));
}

TEST(Lifecycle, AtTheDefaultLevelTheDetailLinesAreLeftOut) {
    TestSite site;
    // Set explicitly, because the site's own setting lets the detail lines through, as the test
    // above shows. 2 is the level a first start stores.
    site.SetDword("WebServer", "LogLevel", 2);
    TestServer server(site);
    ASSERT_TRUE(StartReady(server));
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = site.ReadEventLog();
    EXPECT_TRUE(InOrder(log, {MessageStart(kMsgInitializing), MessageText(kMsgListeningOn, "127.0.0.1", server.port),
                              MessageStart(kMsgAwaitingConnections), MessageStart(kMsgShutdownNotice),
                              MessageStart(kMsgExiting), kStoppingBanner}));
    // The same four lines that the test above requires, so their absence here comes from the level
    // alone.
    for (MessageId detail : {kMsgWinsockInitializing, kMsgInitThreadPool, kMsgClosingListeners, kMsgDeletingThreadPool}) {
        EXPECT_EQ(log.find(MessageStart(detail)), std::string::npos) << detail;
    }
}

TEST(Lifecycle, AMissingMimeTableDoesNotStopTheServer) {
    TestSite site;
    site.WriteHtml("index.html", "hello\n");
    // A precondition: if the site ever came with a table, the rest would pass without proving
    // anything.
    ASSERT_FALSE(fs::exists(site.baseDir + "/mimetypes.cfg"));
    TestServer server(site);
    ASSERT_TRUE(server.Start());
    HttpResponse response = server.Get("/index.html");
    EXPECT_EQ(response.status, 200) << response.raw;
    EXPECT_EQ(response.body, "hello\n");
    EXPECT_EQ(server.Stop(), 0);
}

TEST(Lifecycle, EachShutdownSignalEndsABackgroundServer) {
    // SIGHUP belongs in this list only for a server that is not a service; in service mode it is
    // ignored. Each signal needs a fresh server, since the one before has ended.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        TestSite site;
        TestServer server(site);
        ASSERT_TRUE(StartReady(server));
        EXPECT_EQ(server.Stop(sig), 0);
        // These lines show that the signal was handled: the default action of all three would kill
        // the process before it could write them.
        EXPECT_TRUE(InOrder(site.ReadEventLog(), {MessageStart(kMsgShutdownNotice), MessageStart(kMsgExiting)}));
    }
}

TEST(Lifecycle, ALogOffAndACloseTogetherTearDownOnce) {
    TestSite site;
    TestServer server(site);
    ASSERT_TRUE(StartReady(server));
    // Three different signals, since a second pending one of the same kind would be merged with
    // the first. They are sent with kill so that no wait lies between them.
    kill(server.pid, SIGHUP);
    kill(server.pid, SIGTERM);
    kill(server.pid, SIGINT);
    EXPECT_EQ(server.Wait(20000), 0);
    const std::string log = site.ReadEventLog();
    // Counted, because an ordered search would also pass if the teardown ran twice.
    EXPECT_EQ(CountOf(log, MessageStart(kMsgShutdownNotice)), 1) << log;
    EXPECT_EQ(CountOf(log, MessageStart(kMsgExiting)), 1) << log;
    EXPECT_EQ(CountOf(log, kStoppingBanner), 1) << log;
}

TEST(Lifecycle, ARequestInProgressIsFinishedBeforeTheServerExits) {
    TestSite site;
    site.WriteHtml("index.html", "still served\n");
    TestServer server(site);
    server.environment = {kEnglish};
    ASSERT_TRUE(server.Start());
    int client = server.Connect();
    ASSERT_GE(client, 0);
    // The request line without the blank line that ends the header, so the server has to go on
    // waiting for the rest and the connection stays busy during the stop.
    const std::string firstLine = "GET /index.html HTTP/1.0\r\n";
    ASSERT_EQ(send(client, firstLine.data(), firstLine.size(), MSG_NOSIGNAL), static_cast<ssize_t>(firstLine.size()));
    // A worker holds the connection once it has logged the accept (at
    // level 1 a connection's lines are written at once).
    ASSERT_TRUE(server.WaitForLog(MessageStart(kMsgConnectionAccepted)));

    // Sent with kill rather than Stop, because the test has to act while the server is still
    // shutting down.
    kill(server.pid, SIGTERM);
    ASSERT_TRUE(server.WaitForLog(MessageStart(kMsgDeletingThreadPool)));
    // Time in which a server that does not wait for its workers would exit and fail the check
    // below.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(server.Running()) << "the stop did not wait for the connection";

    ASSERT_EQ(send(client, "\r\n", 2, MSG_NOSIGNAL), 2);
    std::string raw;
    char buffer[4096];
    // Reads until the server closes the connection, which marks the end of an HTTP/1.0 response.
    // An error ends the loop too and then shows up as a bad status or body.
    for (ssize_t n; (n = recv(client, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, static_cast<size_t>(n));
    close(client);
    HttpResponse response = ParseResponse(raw);
    EXPECT_EQ(response.status, 200) << raw;
    EXPECT_EQ(response.body, "still served\n");
    EXPECT_EQ(server.Wait(20000), 0);
    // The connection's lines land between the pool's deletion and the exit.
    EXPECT_TRUE(InOrder(site.ReadEventLog(), {MessageStart(kMsgDeletingThreadPool), MessageStart(kMsgCompletedOk),
                                              MessageStart(kMsgExiting)}));
}

TEST(Lifecycle, TheTimerRollsBothLogsAtTheirSizeLimit) {
    TestSite site;
    site.WriteHtml("index.html", "x\n");
    // The smallest whole limit keeps the test short: the 20 requests below pass 1024 bytes once
    // each adds at least 52 bytes to a log on average.
    site.SetDword("General", "MaxLogFileSize", 1);  // KiB
    TestServer server(site);
    ASSERT_TRUE(server.Start());
    // Enough requests to pass 1 KiB in both logs.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(server.Get("/index.html").status, 200);
    // The 5 s maintenance timer moves them aside within two ticks.
    auto deadline = std::chrono::steady_clock::now() + 15s;
    // Goes on until both files exist. The 15 s cover two ticks of 5 s and leave 5 s to spare for a
    // slow machine.
    while (std::chrono::steady_clock::now() < deadline &&
           !(fs::exists(site.logDir + "/Korvane.old") && fs::exists(site.logDir + "/HTTP.OLD"))) {
        std::this_thread::sleep_for(100ms);
    }
    // Checked one by one after the loop, so a time-out tells which log was not rolled.
    EXPECT_TRUE(fs::exists(site.logDir + "/Korvane.old"));
    EXPECT_TRUE(fs::exists(site.logDir + "/HTTP.OLD"));
    EXPECT_EQ(server.Stop(), 0);
}

TEST(Lifecycle, TheStartEmptiesTheTemporaryDirectory) {
    TestSite site;
    const std::string outside = site.root + "/outside";
    fs::create_directories(site.tempDir + "/one/two");
    fs::create_directories(outside);
    std::ofstream(site.tempDir + "/kv123456") << "left over";
    std::ofstream(site.tempDir + "/one/two/deep") << "left over";
    std::ofstream(outside + "/precious") << "keep";
    // The link itself has to go, as the directory must end up empty, while the file behind it must
    // stay. A recursive delete that follows links would destroy it.
    fs::create_directory_symlink(outside, site.tempDir + "/link");
    TestServer server(site);
    ASSERT_TRUE(server.Start());
    // No wait comes first, so the emptying has to be finished when Start returns. The directory
    // itself must remain.
    EXPECT_TRUE(fs::is_directory(site.tempDir));
    EXPECT_TRUE(fs::is_empty(site.tempDir));
    EXPECT_EQ(ReadFileText(outside + "/precious"), "keep") << "the link was followed";
    EXPECT_EQ(server.Stop(), 0);
}

TEST(Lifecycle, ATemporaryDirectoryOfBlanksDeletesNothing) {
    TestSite site;
    // The server works in its executable's directory; a copy inside the site
    // makes that directory one the test can watch.
    fs::create_directories(site.root + "/bin");
    const std::string binary = site.root + "/bin/korvane";
    fs::copy_file(KORVANE_BINARY, binary);
    std::ofstream(site.root + "/bin/keep") << "keep";
    // Trailing blanks are not part of the directory's name, so nothing is left of this one. Taken
    // as the working directory, it would cost the server its own executable and the file beside
    // it.
    site.SetString("Directories", "TempDir", "   ");
    TestServer server(site);
    server.executable = binary;
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(ReadFileText(site.root + "/bin/keep"), "keep");
    EXPECT_TRUE(fs::exists(binary));
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
