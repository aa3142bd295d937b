// Bindings text to listening sockets: the parser as a table, then the real
// sockets that OpenListeners opens on loopback ports and what it logs.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/instance.h"
#include "config/registry_store.h"
#include "config/server_settings.h"
#include "net/listener_set.h"
#include "platform/message_queue.h"
#include "platform/socket.h"
#include "support/scratch_log.h"
#include "support/test_server.h"
#include "support/wait_until.h"

namespace {

// The result is compared with Binding addresses and put straight into sin_addr, so it is in
// network byte order.
uint32_t Address(const char* dotted) {
    return platform::ParseIPv4(dotted);
}

// A Bindings text and the list it must give, in the same order, since the order decides which
// listener gets which index.
struct ParseCase {
    const char* text;
    std::vector<Binding> expected;
};

TEST(ParseBindingsTest, Table) {
    const uint32_t a1 = Address("10.0.0.1");
    const uint32_t a2 = Address("10.0.0.2");
    // A host that is not a dotted address still makes a binding, with this value as its address.
    // The text is not rejected by the parser; the failure comes later, when the listener is
    // opened.
    const uint32_t none = platform::kAddressNone;
    // Address 0 is the wildcard and replaces specific addresses on the same port, but not on
    // others. A token without a colon is dropped. The port is read up to the first character that
    // is no digit, so "8080x" gives 8080 and "http" gives 0, and 70000 is kept as it stands. Where
    // the third value is left out, the proxy flag is expected to be false.
    const ParseCase cases[] = {
        {"*:80", {{80, 0}}},
        {"*:80 10.0.0.1:80", {{80, 0}}},
        {"10.0.0.1:80 *:80", {{80, 0}}},
        {"10.0.0.1:80 10.0.0.2:80 *:80", {{80, 0}}},
        {"10.0.0.1:80,10.0.0.2:80;*:81", {{80, a1}, {80, a2}, {81, 0}}},
        // The wildcard takes the place at the end, after the bindings it kept.
        {"10.0.0.1:80 10.0.0.2:81 *:80", {{81, a2}, {80, 0}}},
        {"*:80 10.0.0.1:81 10.0.0.1:80", {{80, 0}, {81, a1}}},
        {"10.0.0.1:80 10.0.0.1:80", {{80, a1}}},
        {"*:80 *:80", {{80, 0}}},
        {"0.0.0.0:80 10.0.0.1:80", {{80, 0}}},
        {"80", {}},
        {"80 10.0.0.1:81 ,;", {{81, a1}}},
        {"localhost:80", {{80, none}}},
        {"10.0.0.1:http", {{0, a1}}},
        {"10.0.0.1:", {{0, a1}}},
        {"10.0.0.1:8080x", {{8080, a1}}},
        {"10.0.0.1:+81", {{81, a1}}},
        {"10.0.0.1:70000", {{70000, a1}}},
        {"a:1:2", {{1, none}}},
        {" \t10.0.0.1:80\t\t;;,,10.0.0.2:80 ", {{80, a1}, {80, a2}}},
        {"", {}},
        {" \t,;", {}},
        // "/proxy" right behind the port, in any letter case; the first
        // token of an endpoint decides, a wildcard brings its own flag.
        {"10.0.0.1:8081/proxy", {{8081, a1, true}}},
        {"*:80/PROXY 10.0.0.1:81/Proxy", {{80, 0, true}, {81, a1, true}}},
        {"10.0.0.1:80/proxy 10.0.0.1:80", {{80, a1, true}}},
        {"10.0.0.1:80 10.0.0.1:80/proxy", {{80, a1, false}}},
        {"10.0.0.1:80/proxy *:80", {{80, 0, false}}},
        {"*:80/proxy 10.0.0.1:80 *:80", {{80, 0, true}}},
        {"10.0.0.1:80/proxy2 10.0.0.2:80/ 10.0.0.2:81 /proxy", {{80, a1}, {80, a2}, {81, a2}}},
        {"10.0.0.1:80x/proxy", {{80, a1}}},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(ParseBindings(c.text), c.expected) << "Bindings \"" << c.text << "\"";
    }
}

// The real sockets: a temporary hive holds Bindings, the settings read it,
// and the event log of the test records what OpenListeners says.
class OpenListenersTest : public ::testing::Test {
protected:
    // The queue has to exist before any listener is opened, because connection attempts are
    // reported through it.
    OpenListenersTest() {
        SetInstanceName("korvane-listen");
        platform::QueueCreate("korvane", nullptr);
    }
    // listenerSet is shared by all tests, so it is emptied here even when a test stopped at a
    // failed assertion. The listeners go before the queue that receives their notifications.
    ~OpenListenersTest() override {
        CloseListeners();
        platform::QueueDestroy();
    }

    // Takes the text the whole way from the registry through the settings to the sockets.
    // OpenListeners is expected to return true even where no binding is usable or one fails, so a
    // test has to look at listenerSet.count for the outcome.
    void Open(const std::string& bindings) {
        ASSERT_TRUE(WriteString(registryRoot + "\\WebServer", "Bindings", bindings));
        ServerSettings settings;
        settings.Load();
        EXPECT_TRUE(OpenListeners(settings, ServerTimings()));
    }
    // Ends the log and returns its text, so it belongs after the last step whose messages a test
    // wants to see.
    std::string CloseLog() { return log.Close(); }
    // Asks the socket and not the settings, so it shows what was really bound, including a port
    // chosen by the system.
    static Binding Local(int index) {
        uint32_t address = 0;
        uint16_t port = 0;
        EXPECT_TRUE(platform::SocketLocalAddress(listenerSet.sockets[index], &address, &port));
        return {port, address};
    }
    static int ReuseAddress(int index) {
        // If the option cannot be read the value stays -1, and the comparison with 1 fails.
        int value = -1;
        socklen_t size = sizeof value;
        getsockopt(listenerSet.sockets[index], SOL_SOCKET, SO_REUSEADDR, &value, &size);
        return value;
    }
    // Lines of the log, in order, that contain any of the texts.
    static std::vector<std::string> Matching(const std::string& log, const std::vector<std::string>& texts) {
        std::vector<std::string> found;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            for (const std::string& t : texts) {
                // The text searched for is stored, not the line, so the port and other varying
                // parts drop out of the comparison. A line that contains two of the texts adds
                // both.
                if (line.find(t) != std::string::npos) found.push_back(t);
            }
        }
        return found;
    }

    ScratchLog log;
};

TEST_F(OpenListenersTest, WildcardReplacesSpecificAddressesInBothOrders) {
    // Each pattern takes the same port twice, so the wildcard and the specific address compete for
    // it, once in each order.
    for (const char* pattern : {"*:%d 127.0.0.1:%d", "127.0.0.1:%d *:%d"}) {
        const int port = FreePort();
        char text[64];
        snprintf(text, sizeof text, pattern, port, port);
        SCOPED_TRACE(text);
        Open(text);
        ASSERT_EQ(listenerSet.count, 1);
        EXPECT_EQ(Local(0), (Binding{port, 0}));
        EXPECT_EQ(ReuseAddress(0), 1);
        // The second round must start with an empty table, or its listener would not be the one at
        // index 0.
        CloseListeners();
    }
    const std::string log = CloseLog();
    EXPECT_EQ(Matching(log, {"Listening on all IPs, port", "Listening on 127"}),
              (std::vector<std::string>(2, "Listening on all IPs, port")))
        << log;
}

TEST_F(OpenListenersTest, OpensThreeListenersInOrderEachWatchedForAccept) {
    const int p1 = FreePort();
    const int p2 = FreePort();
    // Two loopback addresses share a port and stay separate listeners, and the wildcard is on
    // another port, so it replaces neither. Comma and semicolon both separate bindings.
    Open("127.0.0.1:" + std::to_string(p1) + ",127.0.0.2:" + std::to_string(p1) + ";*:" +
         std::to_string(p2));
    ASSERT_EQ(listenerSet.count, 3);
    EXPECT_EQ(Local(0), (Binding{p1, Address("127.0.0.1")}));
    EXPECT_EQ(Local(1), (Binding{p1, Address("127.0.0.2")}));
    EXPECT_EQ(Local(2), (Binding{p2, 0}));
    // SO_REUSEADDR on every listener, so a restart can bind again.
    EXPECT_EQ(ReuseAddress(0), 1);
    EXPECT_EQ(ReuseAddress(1), 1);
    EXPECT_EQ(ReuseAddress(2), 1);

    // A connection attempt arrives on the main thread as WM_SOCKET_NOTIFY
    // with the listening socket; a timer bounds the wait.
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(p1));
    to.sin_addr.s_addr = Address("127.0.0.2");
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // If no notification came, QueueGet would wait without end. The timer's message then arrives
    // instead, and the check of the message number fails.
    ASSERT_TRUE(platform::QueueSetTimer(7, 5000));
    platform::Message message;
    ASSERT_GT(platform::QueueGet(&message), 0);
    platform::QueueKillTimer(7);
    EXPECT_EQ(message.message, WM_SOCKET_NOTIFY);
    EXPECT_EQ(message.wParam, static_cast<uintptr_t>(listenerSet.sockets[1]));
    // The event is in the low 16 bits of lParam, so the rest is masked off.
    EXPECT_EQ(message.lParam & 0xFFFF, platform::kAcceptEvent);
    close(client);

    const std::string log = CloseLog();
    const std::string n1 = std::to_string(p1);
    EXPECT_EQ(Matching(log, {"Listening on 127.0.0.1, port " + n1 + "...",
                             "Listening on 127.0.0.2, port " + n1 + "...",
                             "Listening on all IPs, port " + std::to_string(p2) + "..."}),
              (std::vector<std::string>{"Listening on 127.0.0.1, port " + n1 + "...",
                                        "Listening on 127.0.0.2, port " + n1 + "...",
                                        "Listening on all IPs, port " + std::to_string(p2) + "..."}));
}

TEST_F(OpenListenersTest, DuplicateBindingOpensOneListener) {
    const std::string b = "127.0.0.1:" + std::to_string(FreePort());
    Open(b + " " + b);
    EXPECT_EQ(listenerSet.count, 1);
}

TEST_F(OpenListenersTest, TextsWithoutAUsableBindingOpenNothing) {
    // A port number without a colon is no binding, even when the port is free, and neither are
    // separators alone. None of them counts as an error for Open.
    for (const std::string& text : {std::string(), std::string("80"), std::to_string(FreePort()), std::string(" ,; ")}) {
        Open(text);
        EXPECT_EQ(listenerSet.count, 0) << "Bindings \"" << text << "\"";
    }
    const std::string log = CloseLog();
    EXPECT_EQ(log.find("Listening on"), std::string::npos) << log;
}

// A host name is not resolved: the attempt is logged, then the failure.
TEST_F(OpenListenersTest, HostNameIsLoggedThenFailsWithListenError) {
    const int port = FreePort();
    Open("localhost:" + std::to_string(port));
    EXPECT_EQ(listenerSet.count, 0);
    const std::string log = CloseLog();
    const std::string attempt = "Listening on 255.255.255.255, port " + std::to_string(port) + "...";
    EXPECT_EQ(Matching(log, {attempt, "Winsock listen error: "}),
              (std::vector<std::string>{attempt, "Winsock listen error: "}))
        << log;
    // 10049 is the Winsock number for an address that is not available on this machine.
    EXPECT_NE(log.find("Winsock listen error: 10049."), std::string::npos) << log;
}

TEST_F(OpenListenersTest, PortWithoutDigitsLetsTheSystemChoose) {
    Open("127.0.0.1:any");
    ASSERT_EQ(listenerSet.count, 1);
    // "any" has no digits and gives port 0, for which the system picks a free port. The log names
    // the 0 that was asked for, and only the socket knows the real one.
    const Binding local = Local(0);
    EXPECT_EQ(local.address, platform::kLoopbackAddress);
    EXPECT_GT(local.port, 0);
    EXPECT_NE(CloseLog().find("Listening on 127.0.0.1, port 0..."), std::string::npos);
}

// A binding that fails is logged and skipped; the others still open.
TEST_F(OpenListenersTest, PortInUseIsLoggedAndTheRestStillOpen) {
    int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = platform::kLoopbackAddress;
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // With a listener on it the port is refused even to a socket that has SO_REUSEADDR set.
    ASSERT_EQ(listen(busy, 1), 0);
    socklen_t size = sizeof at;
    // The socket was bound with port 0, so the number the system chose has to be read back.
    getsockname(busy, reinterpret_cast<sockaddr*>(&at), &size);
    const int busyPort = ntohs(at.sin_port);
    const int freePort = FreePort();

    Open("127.0.0.1:" + std::to_string(busyPort) + " 127.0.0.1:" + std::to_string(freePort));
    ASSERT_EQ(listenerSet.count, 1);
    // The binding that failed leaves no gap: the second one takes index 0.
    EXPECT_EQ(Local(0), (Binding{freePort, platform::kLoopbackAddress}));
    close(busy);
    // 10048 is the Winsock number for an address already in use.
    EXPECT_NE(CloseLog().find("Winsock listen error: 10048."), std::string::npos);
}

// A restart right after traffic: the server closed first, so its side of
// the connection waits in TIME_WAIT on the specific address and port.
TEST_F(OpenListenersTest, SpecificAddressBindsAgainWhileConnectionsWaitInTimeWait) {
    const std::string binding = "127.0.0.1:" + std::to_string(FreePort());
    Open(binding);
    ASSERT_EQ(listenerSet.count, 1);
    const Binding local = Local(0);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(local.port));
    to.sin_addr.s_addr = local.address;
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    platform::SocketHandle accepted = platform::kInvalidSocket;
    // The listener does not block, so the accept is tried again every 5 ms, for about a second at
    // most.
    for (int i = 0; i < 200 && accepted == platform::kInvalidSocket; ++i) {
        accepted = platform::SocketAccept(listenerSet.sockets[0], nullptr);
        if (accepted == platform::kInvalidSocket) usleep(5000);
    }
    ASSERT_NE(accepted, platform::kInvalidSocket);
    // TIME_WAIT stays with the side that closes first, so the server's FIN has to go out before
    // the client closes.
    platform::SocketShutdownSend(accepted);
    char byte;
    EXPECT_EQ(recv(client, &byte, 1, 0), 0);  // the server's FIN arrived
    close(client);
    // Leaves the client's FIN time to arrive before the server lets go of its socket.
    usleep(20000);
    platform::SocketClose(accepted);
    CloseListeners();

    // The old connection still occupies this address and port; without SO_REUSEADDR the bind would
    // be refused.
    Open(binding);
    EXPECT_EQ(listenerSet.count, 1) << CloseLog();
}

// The table holds 256 sockets; bindings beyond it are ignored, and said so.
TEST_F(OpenListenersTest, BindingsBeyondTheTableAreIgnoredWithAMessage) {
    std::string text;
    for (int i = 0; i < ListenerSet::kCapacity + 2; ++i) {
        // 258 different addresses, 200 to each third number, so none is dropped as a duplicate.
        // The empty port after the colon is 0, so the system chooses one for each.
        text += "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200) + ": ";
    }
    Open(text);
    EXPECT_EQ(listenerSet.count, ListenerSet::kCapacity);
    EXPECT_EQ(Local(ListenerSet::kCapacity - 1).address,
              Address(("127.0.2." + std::to_string(1 + (ListenerSet::kCapacity - 1) % 200)).c_str()));
    EXPECT_NE(CloseLog().find("Listening socket table full: 2 binding(s) ignored."), std::string::npos);
}

TEST_F(OpenListenersTest, CloseListenersClosesEverySocket) {
    const int port = FreePort();
    Open("127.0.0.1:" + std::to_string(port) + " 127.0.0.3:" + std::to_string(port));
    ASSERT_EQ(listenerSet.count, 2);
    CloseListeners();
    EXPECT_EQ(listenerSet.count, 0);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = platform::kLoopbackAddress;
    // With the listener closed nothing accepts on the port and the connection is refused. An
    // emptied count alone would not prove that the sockets were closed.
    EXPECT_NE(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    close(client);
}

}  // namespace
