// Accept watches are found without a lock through a map of descriptor
// numbers; numbers beyond the map take the locked look-up. Both kinds of
// listener must get one notification per accept, one for each of several
// connections waiting at once, and lose a queued one when they are closed.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/message_queue.h"
#include "platform/process_info.h"
#include "platform/socket.h"

namespace {

using namespace std::chrono_literals;

const bool signalsBlocked = (platform::StopRequestsHold(), true);
constexpr uint32_t kNotify = platform::kMessageUser + 7;

bool NextMessage(platform::Message& message, std::chrono::milliseconds timeout = 3000ms) {
    auto result = std::async(std::launch::async, [&message] { return platform::QueueGet(&message); });
    if (result.wait_for(timeout) != std::future_status::ready) {
        platform::QueuePost(platform::kMessageUser + 99, 0, 0);
        result.wait();
        return false;
    }
    return result.get() > 0 && message.message != platform::kMessageUser + 99;
}

// A listening socket on 127.0.0.1, moved to the descriptor number asked for.
platform::SocketHandle ListenAt(int wanted, uint16_t& port) {
    platform::SocketHandle s = platform::SocketCreateTcp();
    EXPECT_TRUE(platform::SocketBind(s, platform::kLoopbackAddress, 0));
    EXPECT_TRUE(platform::SocketListen(s));
    EXPECT_TRUE(platform::SocketLocalAddress(s, nullptr, &port));
    if (wanted < 0 || wanted == s) return s;
    int moved = ::dup3(s, wanted, O_CLOEXEC);
    ::close(s);
    return moved;
}

int Connect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

class AcceptWatch : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (GetParam() >= 0) {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            if (limit.rlim_cur <= static_cast<rlim_t>(GetParam())) {
                limit.rlim_cur = static_cast<rlim_t>(GetParam()) + 16;
                if (limit.rlim_max < limit.rlim_cur) limit.rlim_max = limit.rlim_cur;
                if (setrlimit(RLIMIT_NOFILE, &limit) != 0) GTEST_SKIP() << "cannot open descriptors that high";
            }
        }
        ASSERT_TRUE(platform::QueueCreate("korvane", nullptr));
    }
    void TearDown() override { platform::QueueDestroy(); }
};

TEST_P(AcceptWatch, OneNotificationPerAccept) {
    uint16_t port = 0;
    platform::SocketHandle listener = ListenAt(GetParam(), port);
    ASSERT_GE(listener, 0);
    ASSERT_TRUE(platform::QueueWatchAccept(listener, kNotify, 250));
    int clients[3] = {Connect(port), Connect(port), Connect(port)};
    for (int i = 0; i < 3; ++i) {
        platform::Message message;
        ASSERT_TRUE(NextMessage(message)) << "notification " << i + 1;
        EXPECT_EQ(message.message, kNotify);
        EXPECT_EQ(message.wParam, static_cast<uintptr_t>(listener));
        platform::SocketHandle accepted = platform::SocketAccept(listener, nullptr);
        ASSERT_NE(accepted, platform::kInvalidSocket);
        platform::SocketClose(accepted);  // an unwatched socket: changes nothing
    }
    platform::Message message;
    EXPECT_FALSE(NextMessage(message, 150ms)) << "a notification without a pending connection";
    platform::SocketClose(listener);
    for (int fd : clients) ::close(fd);
}

// Connections that wait together are announced together, one notification
// each, before any accept: the threads they go to accept at the same time,
// each gets one connection, and no notification is left over.
TEST_P(AcceptWatch, WaitingConnectionsAreAnnouncedAtOnceAndAcceptedSideBySide) {
    constexpr int kWaiting = 4;
    uint16_t port = 0;
    platform::SocketHandle listener = ListenAt(GetParam(), port);
    ASSERT_GE(listener, 0);
    ASSERT_TRUE(platform::QueueWatchAccept(listener, kNotify, 250));
    std::vector<int> clients;
    for (int i = 0; i < kWaiting; ++i) clients.push_back(Connect(port));
    std::this_thread::sleep_for(50ms);  // the handshakes reach the accept queue
    for (int i = 0; i < kWaiting; ++i) {
        platform::Message message;
        ASSERT_TRUE(NextMessage(message)) << "notification " << i + 1 << " before any accept";
        EXPECT_EQ(message.message, kNotify);
        EXPECT_EQ(message.wParam, static_cast<uintptr_t>(listener));
    }
    platform::Message message;
    EXPECT_FALSE(NextMessage(message, 150ms)) << "more notifications than waiting connections";

    // Every accepting thread is running before any of them accepts.
    std::atomic<int> ready{0};
    std::vector<std::future<platform::SocketHandle>> accepts;
    for (int i = 0; i < kWaiting; ++i) {
        accepts.push_back(std::async(std::launch::async, [&] {
            ++ready;
            while (ready.load() < kWaiting) std::this_thread::yield();
            return platform::SocketAccept(listener, nullptr);
        }));
    }
    for (auto& accepted : accepts) {
        platform::SocketHandle s = accepted.get();
        EXPECT_NE(s, platform::kInvalidSocket);
        if (s != platform::kInvalidSocket) platform::SocketClose(s);
    }
    EXPECT_FALSE(NextMessage(message, 150ms)) << "a notification without a pending connection";

    // The watch goes on: a later connection gets its own notification.
    clients.push_back(Connect(port));
    ASSERT_TRUE(NextMessage(message));
    EXPECT_EQ(message.wParam, static_cast<uintptr_t>(listener));
    platform::SocketHandle last = platform::SocketAccept(listener, nullptr);
    EXPECT_NE(last, platform::kInvalidSocket);
    platform::SocketClose(last);
    platform::SocketClose(listener);
    for (int fd : clients) ::close(fd);
}

// A notification its receiver cannot take is withdrawn while another is on
// its way, and comes again after that one's accept; the last one out is not.
TEST_P(AcceptWatch, AWithdrawnNotificationComesAgainAfterTheOtherAccept) {
    uint16_t port = 0;
    platform::SocketHandle listener = ListenAt(GetParam(), port);
    ASSERT_GE(listener, 0);
    ASSERT_TRUE(platform::QueueWatchAccept(listener, kNotify, 250));
    int clients[2] = {Connect(port), Connect(port)};
    std::this_thread::sleep_for(50ms);  // the handshakes reach the accept queue
    platform::Message message;
    ASSERT_TRUE(NextMessage(message));
    ASSERT_TRUE(NextMessage(message));
    EXPECT_TRUE(platform::QueueDeferAccept(listener));
    EXPECT_FALSE(platform::QueueDeferAccept(listener)) << "the last one on its way was withdrawn";
    EXPECT_FALSE(NextMessage(message, 150ms));

    platform::SocketHandle first = platform::SocketAccept(listener, nullptr);
    ASSERT_NE(first, platform::kInvalidSocket);
    ASSERT_TRUE(NextMessage(message)) << "the withdrawn connection was not notified again";
    EXPECT_EQ(message.wParam, static_cast<uintptr_t>(listener));
    platform::SocketHandle second = platform::SocketAccept(listener, nullptr);
    EXPECT_NE(second, platform::kInvalidSocket);
    EXPECT_FALSE(NextMessage(message, 150ms));
    platform::SocketClose(first);
    platform::SocketClose(second);
    platform::SocketClose(listener);
    for (int fd : clients) ::close(fd);
}

TEST_P(AcceptWatch, ClosingAListenerDropsItsQueuedNotification) {
    uint16_t firstPort = 0, secondPort = 0;
    platform::SocketHandle first = ListenAt(GetParam(), firstPort);
    platform::SocketHandle second = ListenAt(GetParam() < 0 ? -1 : GetParam() + 1, secondPort);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(platform::QueueWatchAccept(first, kNotify, 250));
    ASSERT_TRUE(platform::QueueWatchAccept(second, kNotify, 250));
    int clients[2] = {Connect(firstPort), Connect(secondPort)};
    std::this_thread::sleep_for(50ms);
    // One read collects both notifications and returns one of them.
    platform::Message message;
    ASSERT_TRUE(NextMessage(message));
    ASSERT_EQ(message.message, kNotify);
    platform::SocketHandle other = message.wParam == static_cast<uintptr_t>(first) ? second : first;
    platform::SocketHandle notified = other == first ? second : first;
    platform::SocketClose(other);
    EXPECT_FALSE(NextMessage(message, 150ms)) << "a notification outlived its listener";
    platform::SocketClose(notified);
    for (int fd : clients) ::close(fd);
}

// -1: wherever the socket call puts it (low); 16484: beyond the map of 16384.
INSTANTIATE_TEST_SUITE_P(Descriptors, AcceptWatch, ::testing::Values(-1, 16484));

}  // namespace
