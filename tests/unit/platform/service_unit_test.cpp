// The unit file of a service: its name, its command and its description,
// written through the platform layer into a private unit directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/process_info.h"
#include "platform/posix/service_unit.h"
#include "platform/service.h"
#include "support/test_site.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The dispatcher takes SIGTERM through a signalfd: it must be blocked in
// every thread, as the server does first thing.
const bool signalsBlocked = (platform::StopRequestsHold(), true);

// The table fixes which bytes survive in a unit's file name. A slash becomes a dash, so a real
// dash has to be escaped or "a/b" and "a-b" would share one unit. Other special bytes turn into \x
// and two hex digits: in "Foo -x" the space gives \x20 and the dash \x2d. A dot is escaped only in
// first place, and a two-byte UTF-8 letter gives two escapes.
TEST(ServiceUnitName, EscapesAsTheServiceManagerRequires) {
    const std::pair<const char*, const char*> cases[] = {
        {"korvane", "korvane.service"},
        {"Site2", "Site2.service"},
        {"Foo -x", "Foo\\x20\\x2dx.service"},
        {"a/b", "a-b.service"},
        {".hidden", "\\x2ehidden.service"},
        {"v1.2_x:y", "v1.2_x:y.service"},
        {"caf\xc3\xa9", "caf\\xc3\\xa9.service"},
    };
    for (const auto& [name, unit] : cases) EXPECT_EQ(platform::ServiceUnitName(name), unit) << name;
}

// Steers ServiceCreate and its siblings through environment variables, so units land under the
// test's own site directory. The environment belongs to the whole process, hence TearDown removes
// each variable again before another test runs.
class ServiceUnit : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(site.root + "/units");
        setenv("KORVANE_UNIT_DIR", (site.root + "/units").c_str(), 1);
        setenv("KORVANE_SYSTEMCTL", "/bin/true", 1);
        // A value inherited from the caller's shell would add an Environment line and break the
        // comparisons of whole units.
        unsetenv("KORVANE_REGISTRY");
    }
    void TearDown() override {
        unsetenv("KORVANE_UNIT_DIR");
        unsetenv("KORVANE_SYSTEMCTL");
        unsetenv("KORVANE_REGISTRY");
    }
    // Looks the file up by its escaped name, so names with spaces or newlines are found as well.
    std::string Unit(const std::string& name) {
        return ReadFileText(site.root + "/units/" + platform::ServiceUnitName(name));
    }
    TestSite site;
};

// A space, a quote or a backslash puts the whole path in quotes, with the latter two escaped
// inside them. Percent and dollar signs are doubled instead, as systemd would otherwise expand
// them as specifiers and variables; they alone need no quotes.
TEST_F(ServiceUnit, TheCommandIsQuotedAndEscapedWhereNeeded) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/korvane/korvane", "ExecStart=/opt/korvane/korvane\n"},
        {"/opt/my site/korvane", "ExecStart=\"/opt/my site/korvane\"\n"},
        {"/opt/100%/$HOME", "ExecStart=/opt/100%%/$$HOME\n"},
        {"/opt/a\"b\\c", "ExecStart=\"/opt/a\\\"b\\\\c\"\n"},
    };
    int n = 0;
    for (const auto& [path, line] : cases) {
        // A fresh name for each case, unit0 to unit3, because creating an existing unit fails.
        const std::string name = "unit" + std::to_string(n++);
        ASSERT_TRUE(platform::ServiceCreate(name, path)) << platform::LastError();
        EXPECT_NE(Unit(name).find(line), std::string::npos) << Unit(name);
    }
}

// A raw newline would end the Description line and turn the rest of the name into a directive and
// a section. Both newlines must come out as '?', which keeps everything on one line; the full text
// is compared so that an extra line anywhere shows up.
TEST_F(ServiceUnit, ANameCannotAddLinesToTheUnit) {
    const std::string name = "x\nExecStartPre=/bin/false\n[Install]";
    ASSERT_TRUE(platform::ServiceCreate(name, "/opt/korvane/korvane"));
    const std::string unit = Unit(name);
    EXPECT_EQ(unit,
              "[Unit]\nDescription=x?ExecStartPre=/bin/false?[Install]\n\n[Service]\nType=notify\nLimitNOFILE=8192\n"
              "ExecStart=/opt/korvane/korvane\n");
}

// The assignment follows the same rules as the command: the percent sign is doubled, inner quotes
// get a backslash, and the space makes quotes around the whole of it necessary.
TEST_F(ServiceUnit, TheServiceReadsTheHiveItWasInstalledFrom) {
    setenv("KORVANE_REGISTRY", "/srv/100%/a \"b\".reg", 1);
    ASSERT_TRUE(platform::ServiceCreate("korvane", "/opt/korvane/korvane"));
    EXPECT_EQ(Unit("korvane"),
              "[Unit]\nDescription=korvane\n\n[Service]\nType=notify\nLimitNOFILE=8192\n"
              "Environment=\"KORVANE_REGISTRY=/srv/100%%/a \\\"b\\\".reg\"\n"
              "ExecStart=/opt/korvane/korvane\n");
}

TEST_F(ServiceUnit, AnExistingUnitIsNeverReplaced) {
    ASSERT_TRUE(platform::ServiceCreate("korvane", "/first/korvane"));
    EXPECT_TRUE(platform::ServiceExists("korvane"));
    EXPECT_FALSE(platform::ServiceCreate("korvane", "/second/korvane"));
    EXPECT_EQ(platform::LastError(), EEXIST);
    EXPECT_NE(Unit("korvane").find("ExecStart=/first/korvane\n"), std::string::npos);
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(site.root + "/units")) files += entry.is_regular_file();
    EXPECT_EQ(files, 1);

    EXPECT_TRUE(platform::ServiceDelete("korvane"));
    EXPECT_FALSE(platform::ServiceExists("korvane"));
    EXPECT_FALSE(platform::ServiceDelete("korvane"));
    EXPECT_EQ(platform::LastError(), platform::kErrorServiceDoesNotExist);
}

// Without NOTIFY_SOCKET the dispatcher has no manager to talk to and must return false before it
// calls the service body. The flag is static so that the lambda can set it without a capture.
TEST(ServiceDispatcher, FailsWith1063OutsideTheManager) {
    unsetenv("NOTIFY_SOCKET");
    static bool ran = false;
    EXPECT_FALSE(platform::ServiceDispatcherRun("korvane", [](int, char**) { ran = true; }));
    EXPECT_EQ(platform::LastError(), platform::kErrorServiceControllerConnect);
    EXPECT_FALSE(ran);
    EXPECT_EQ(platform::ServiceHandlerRegister("korvane", [](uint32_t) {}), 0u);
}

// What the service body of the dispatcher test saw.
std::atomic<int> stopsSeen{0};
std::atomic<bool> notifySocketHidden{false};
std::atomic<bool> statusSent{false};

void CountStop(uint32_t control) {
    if (control == platform::kServiceControlStop) ++stopsSeen;
}

// Runs as the service body inside ServiceDispatcherRun and sends this process two SIGTERMs, one on
// each side of the handler's registration. Its findings go into the atomics, which the test reads
// once the dispatcher has returned.
void TestServiceMain(int, char**) {
    notifySocketHidden = getenv("NOTIFY_SOCKET") == nullptr;
    // A stop before the handler exists is kept for it...
    kill(getpid(), SIGTERM);
    // Leaves time for the first signal to be taken. Two pending SIGTERMs merge into one, and the
    // count would then stop at 1.
    std::this_thread::sleep_for(200ms);
    platform::ServiceStatusHandle handle = platform::ServiceHandlerRegister("unit", CountStop);
    // Returning early leaves statusSent false and no stop counted, so the test's expectations
    // report the failure.
    if (handle == 0) return;
    platform::ServiceStatusRecord status;
    status.currentState = platform::kServiceRunning;
    statusSent = platform::ServiceStatusReport(handle, status);
    // ...and a later one reaches it from the dispatcher's thread.
    kill(getpid(), SIGTERM);
    // Waits for at most 500 times 10 ms, about 5 seconds, so a lost stop ends in a wrong count and
    // not in a hang.
    for (int i = 0; i < 500 && stopsSeen < 2; ++i) std::this_thread::sleep_for(10ms);
}

// The test plays the service manager: it binds a datagram socket, names it in NOTIFY_SOCKET and
// runs the dispatcher. The status report stays queued in that socket until it is read after the
// dispatcher's return.
TEST(ServiceDispatcher, HandsEveryStopToTheHandlerAndReportsToTheManager) {
    TestSite site;
    const std::string socketPath = site.root + "/notify";
    int manager = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; copy writes no terminator, so the zeroed
    // last byte serves as one.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);

    EXPECT_TRUE(platform::ServiceDispatcherRun("unit", TestServiceMain));
    unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(stopsSeen.load(), 2);
    EXPECT_TRUE(notifySocketHidden.load()) << "programs of the service would inherit NOTIFY_SOCKET";
    EXPECT_TRUE(statusSent.load());
    pollfd p{manager, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    char buffer[256];
    ssize_t n = recv(manager, buffer, sizeof buffer, 0);
    // One datagram is one message, so readiness and status text must have been sent together.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "READY=1\nSTATUS=Running");
    close(manager);
    // The dispatcher is gone: no handler can be registered any more.
    EXPECT_EQ(platform::ServiceHandlerRegister("unit", CountStop), 0u);
}

}  // namespace
