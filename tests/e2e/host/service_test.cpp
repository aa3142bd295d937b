// Service mode of the real binary: installing its unit and asking the
// manager to start it when started by hand, removing it with -u, and
// running under the manager with the readiness protocol on NOTIFY_SOCKET.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "log_text.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ServiceMode : public ::testing::Test {
protected:
    void SetUp() override {
        site.SetDword("WebServer", "RunAsService", 1);
        unitDir = site.root + "/units";
        unitPath = unitDir + "/korvane.service";
        callsPath = site.root + "/manager.calls";
        fs::create_directories(unitDir);
        SetManagerExit("start", 0);
    }

    // A stand-in for the service manager that records its arguments and
    // exits with status for the given command, 0 for any other.
    void SetManagerExit(const std::string& command, int status) {
        const std::string script = site.root + "/manager";
        std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << callsPath << "'\n"
                              << "[ \"$1\" = '" << command << "' ] && exit " << status << "\nexit 0\n";
        fs::permissions(script, fs::perms::owner_all);
        managerEnvironment = "KORVANE_SYSTEMCTL=" + script;
    }

    TestServer& Server(std::vector<std::string> extra = {}) {
        server = std::make_unique<TestServer>(site);
        server->environment = {kEnglish, managerEnvironment};
        server->environment.insert(server->environment.end(), extra.begin(), extra.end());
        return *server;
    }

    std::string Calls() const { return ReadFileText(callsPath); }

    TestSite site;
    std::unique_ptr<TestServer> server;
    std::string unitDir, unitPath, callsPath, managerEnvironment;
};

TEST_F(ServiceMode, StartedByHandItInstallsTheUnitAndAsksTheManagerToStartIt) {
    EXPECT_EQ(Server().Run(), 0) << server->Output();
    const std::string expected = "[Unit]\nDescription=korvane\n\n[Service]\nType=notify\nLimitNOFILE=8192\n"
                                 "Environment=\"KORVANE_REGISTRY=" + site.hivePath + "\"\n"
                                 "ExecStart=" + fs::canonical(KORVANE_BINARY).string() + "\n";
    EXPECT_EQ(ReadFileText(unitPath), expected);
    EXPECT_EQ(Calls(), "daemon-reload\nstart korvane.service\n");
    EXPECT_TRUE(server->ListeningEndpoints().empty());

    // An existing unit is never rewritten; the manager is only asked to start it.
    std::ofstream(unitPath, std::ios::app) << "# edited by the operator\n";
    EXPECT_EQ(Server().Run(), 0) << server->Output();
    EXPECT_EQ(ReadFileText(unitPath), expected + "# edited by the operator\n");
    EXPECT_EQ(Calls(), "daemon-reload\nstart korvane.service\nstart korvane.service\n");
}

TEST_F(ServiceMode, MinusURemovesTheUnit) {
    ASSERT_EQ(Server().Run(), 0) << server->Output();
    ASSERT_TRUE(fs::exists(unitPath));
    TestServer& remover = Server();
    remover.arguments = {"-u"};
    EXPECT_EQ(remover.Run(), 0) << remover.Output();
    EXPECT_FALSE(fs::exists(unitPath));
    EXPECT_EQ(Calls(), "daemon-reload\nstart korvane.service\ndaemon-reload\n");
    // Nothing to remove: still silent and successful.
    TestServer& again = Server();
    again.arguments = {"-u"};
    EXPECT_EQ(again.Run(), 0);
    EXPECT_EQ(again.Output(), "");
}

TEST_F(ServiceMode, AnInstanceNameHoldingMinusURemovesItsService) {
    // "-pmy-user" holds "-u": it names the instance my-user and removes its
    // service instead of starting it.
    TestSite mine("my-user");
    mine.SetDword("WebServer", "RunAsService", 1);
    const std::string unit = unitDir + "/my\\x2duser.service";
    std::ofstream(unit) << "[Service]\n";
    TestServer remover(mine);
    remover.arguments = {"-pmy-user"};
    remover.environment = {kEnglish, managerEnvironment, "KORVANE_UNIT_DIR=" + unitDir};
    EXPECT_EQ(remover.Run(), 0) << remover.Output();
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_EQ(Calls(), "daemon-reload\n");
}

TEST_F(ServiceMode, AManagerFailureIsReportedWithAFailingStatus) {
    struct Case {
        const char* name;
        const char* refusedCommand;  // the manager exits 1 for it
        bool unitDirectory;
    };
    const Case cases[] = {
        {"start refused", "start", true},
        {"reload refused", "daemon-reload", true},
        {"no unit directory", "none", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(unitDir);
        if (c.unitDirectory) fs::create_directories(unitDir);
        SetManagerExit(c.refusedCommand, 1);
        TestServer& s = Server();
        EXPECT_GT(s.Run(), 0);
        EXPECT_NE(s.Output().find("korvane: " + MessageStart(kMsgCouldNotInitialize)), std::string::npos) << s.Output();
    }
}

// The manager's end of NOTIFY_SOCKET.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& name) : name(name) {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path, sizeof address.sun_path - 1);
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        if (name[0] == '@') address.sun_path[0] = '\0';
        else ++length;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0) << std::strerror(errno);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    }
    ~NotifySocket() {
        close(fd);
        if (name[0] != '@') unlink(name.c_str());
    }

    // The next datagram, or "" when none comes in time; sender is set to
    // the sending process.
    std::string Next(int timeoutMs = 10000, pid_t* sender = nullptr) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return {};
        char buffer[1024];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec io{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd, &message, 0);
        if (n <= 0) return {};
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (sender != nullptr && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred credentials;
                std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                *sender = credentials.pid;
            }
        }
        return std::string(buffer, static_cast<size_t>(n));
    }

    std::string name;
    int fd = -1;
};

TEST_F(ServiceMode, UnderTheManagerItReportsReadyAndStoppingAndIgnoresALogOff) {
    ASSERT_EQ(Server().Run(), 0);  // installs the unit, as an operator would first
    NotifySocket notify("@korvane-test-" + std::to_string(getpid()) + "-" + fs::path(site.root).filename().string());
    TestServer& service = Server({"NOTIFY_SOCKET=" + notify.name});
    ASSERT_TRUE(service.Start());
    EXPECT_EQ(notify.Next(), "STATUS=Starting");
    EXPECT_EQ(notify.Next(), "READY=1\nSTATUS=Running");
    EXPECT_GT(service.Get("/").status, 0);

    // A log-off does not end a service.
    kill(service.pid, SIGHUP);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(service.Running());
    EXPECT_EQ(site.ReadEventLog().find(MessageStart(kMsgShutdownNotice)), std::string::npos);

    // SIGTERM is the manager's stop control.
    EXPECT_EQ(service.Stop(SIGTERM), 0) << service.Output();
    EXPECT_EQ(notify.Next(), "STOPPING=1\nSTATUS=Stopping");
    EXPECT_EQ(notify.Next(), "STOPPING=1\nSTATUS=Stopped");
    EXPECT_TRUE(InOrder(site.ReadEventLog(), {MessageStart(kMsgShutdownNotice), MessageStart(kMsgExiting)}));
    EXPECT_EQ(Calls(), "daemon-reload\nstart korvane.service\n") << "the service itself never calls the manager";
}

// Whether the process has the signal blocked (its SigBlk mask in /proc).
bool Blocks(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    }
    return false;
}

TEST_F(ServiceMode, AStopThatComesWhileTheServiceStartsIsNotLost) {
    ASSERT_EQ(Server().Run(), 0);
    NotifySocket notify(site.root + "/notify");
    TestServer& service = Server({"NOTIFY_SOCKET=" + notify.name});
    ASSERT_TRUE(service.Spawn());
    // The stop goes out as soon as the process holds SIGTERM for its
    // dispatcher; wherever it lands in the start, the service must end.
    for (int i = 0; i < 2000 && !Blocks(service.pid, SIGTERM); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(Blocks(service.pid, SIGTERM));
    kill(service.pid, SIGTERM);
    EXPECT_EQ(service.Wait(20000), 0) << service.Output();
    std::string last;
    for (std::string message; !(message = notify.Next(500)).empty();) last = message;
    EXPECT_EQ(last, "STOPPING=1\nSTATUS=Stopped");
    EXPECT_TRUE(InOrder(site.ReadEventLog(), {MessageStart(kMsgShutdownNotice), MessageStart(kMsgExiting)}));
}

TEST_F(ServiceMode, AFailedStartUnderTheManagerNeverReportsReady) {
    ASSERT_EQ(Server().Run(), 0);
    // The only binding is taken, so no listener opens and the reason is 10048.
    int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    site.SetString("WebServer", "Bindings", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)));

    NotifySocket notify(site.root + "/notify");
    TestServer& service = Server({"NOTIFY_SOCKET=" + notify.name});
    EXPECT_GT(service.Run(), 0);
    EXPECT_NE(service.Output().find(MessageStart(kMsgNoListeners) + " (10048: "), std::string::npos)
        << service.Output();
    EXPECT_EQ(notify.Next(), "STATUS=Starting");
    EXPECT_EQ(notify.Next(), "STOPPING=1\nSTATUS=Stopped\nERRNO=10048");
    EXPECT_EQ(notify.Next(200), "");
    close(taken);
}

}  // namespace
