// The main thread's message queue: posted messages, quit, timers, accept
// notifications that match one accept each, and the mapped signals.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/last_error.h"
#include "platform/message_queue.h"
#include "platform/process_info.h"
#include "platform/socket.h"

namespace {

using namespace std::chrono_literals;

// As the server does first thing: the mapped signals are blocked before
// any thread exists, so only the queue's signalfd sees them.
const bool signalsBlocked = (platform::StopRequestsHold(), true);

constexpr uint32_t kNotify = platform::kMessageUser + 1;

class MessageQueue : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(platform::QueueCreate("korvane", nullptr)); }
    void TearDown() override { platform::QueueDestroy(); }

    // QueueGet on a helper thread, so a missing message fails instead of hanging.
    static bool NextMessage(platform::Message& message, std::chrono::milliseconds timeout = 3000ms) {
        auto result = std::async(std::launch::async, [&message] { return platform::QueueGet(&message); });
        if (result.wait_for(timeout) != std::future_status::ready) {
            // Unblock the reader before the future's destructor waits for it.
            platform::QueuePost(platform::kMessageUser + 99, 0, 0);
            result.wait();
            return false;
        }
        return result.get() > 0;
    }

    // True when no message arrives within the time.
    static bool Quiet(std::chrono::milliseconds time) {
        platform::Message message;
        if (!NextMessage(message, time)) return true;
        ADD_FAILURE() << "unexpected message " << message.message << " wParam " << message.wParam;
        return false;
    }
};

TEST_F(MessageQueue, DeliversPostedMessagesInOrderFromAnyThread) {
    std::thread poster([] {
        for (uintptr_t i = 1; i <= 3; ++i)
            platform::QueuePost(platform::kMessageUser, i, static_cast<intptr_t>(i * 10));
    });
    poster.join();
    for (uintptr_t i = 1; i <= 3; ++i) {
        platform::Message message;
        ASSERT_TRUE(NextMessage(message));
        EXPECT_EQ(message.message, platform::kMessageUser);
        EXPECT_EQ(message.wParam, i);
        EXPECT_EQ(message.lParam, static_cast<intptr_t>(i * 10));
    }
}

TEST_F(MessageQueue, WakesABlockedReader) {
    platform::Message message;
    auto reader = std::async(std::launch::async, [&message] { return platform::QueueGet(&message); });
    EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
    platform::QueuePost(platform::kMessageClose, 0, 0);
    ASSERT_EQ(reader.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(reader.get(), 1);
    EXPECT_EQ(message.message, platform::kMessageClose);
}

TEST_F(MessageQueue, QuitEndsTheLoopBeforeWhatIsStillQueued) {
    platform::QueuePost(platform::kMessageUser, 1, 0);
    platform::QueuePostQuit(7);
    platform::Message message;
    EXPECT_EQ(platform::QueueGet(&message), 0);
    EXPECT_EQ(message.message, platform::kMessageQuit);
    EXPECT_EQ(message.wParam, 7u);
    EXPECT_EQ(platform::QueueGet(&message), 0);  // stays quit
}

TEST(MessageQueueMissing, CallsFailWithoutAQueue) {
    platform::Message message;
    EXPECT_FALSE(platform::QueuePost(platform::kMessageUser, 0, 0));
    EXPECT_EQ(platform::QueueGet(&message), -1);
    EXPECT_FALSE(platform::QueueSetTimer(0, 10));
    EXPECT_NE(platform::LastError(), 0);
}

TEST_F(MessageQueue, TimerTicksPeriodicallyUntilKilled) {
    ASSERT_TRUE(platform::QueueSetTimer(5, 20));
    for (int tick = 0; tick < 3; ++tick) {
        platform::Message message;
        ASSERT_TRUE(NextMessage(message));
        EXPECT_EQ(message.message, platform::kMessageTimer);
        EXPECT_EQ(message.wParam, 5u);
    }
    EXPECT_TRUE(platform::QueueKillTimer(5));
    EXPECT_TRUE(Quiet(150ms));
    EXPECT_FALSE(platform::QueueKillTimer(5));
}

struct Listener {
    platform::SocketHandle socket = platform::kInvalidSocket;
    uint16_t port = 0;
    Listener() {
        socket = platform::SocketCreateTcp();
        EXPECT_TRUE(platform::SocketBind(socket, platform::kLoopbackAddress, 0));
        EXPECT_TRUE(platform::SocketListen(socket));
        uint32_t address = 0;
        EXPECT_TRUE(platform::SocketLocalAddress(socket, &address, &port));
    }
    int Connect() const {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }
};

TEST_F(MessageQueue, EachAcceptNotificationMatchesOneAccept) {
    Listener listener;
    ASSERT_TRUE(platform::QueueWatchAccept(listener.socket, kNotify, 250));
    int first = listener.Connect();
    int second = listener.Connect();
    std::this_thread::sleep_for(50ms);  // both handshakes reach the accept queue

    // Two connections wait: one notification each, and no more.
    platform::Message message;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(NextMessage(message)) << "notification " << i + 1;
        EXPECT_EQ(message.message, kNotify);
        EXPECT_EQ(message.wParam, static_cast<uintptr_t>(listener.socket));
        EXPECT_EQ(message.lParam & 0xFFFF, platform::kAcceptEvent);
    }
    EXPECT_TRUE(Quiet(150ms));

    // The first accept re-arms the watch, but the connection still waiting
    // has its notification already.
    platform::SocketHandle accepted = platform::SocketAccept(listener.socket, nullptr);
    ASSERT_NE(accepted, platform::kInvalidSocket);
    EXPECT_TRUE(Quiet(150ms));
    platform::SocketHandle acceptedToo = platform::SocketAccept(listener.socket, nullptr);
    ASSERT_NE(acceptedToo, platform::kInvalidSocket);
    // Nothing pending any more: the re-armed watch stays silent.
    EXPECT_TRUE(Quiet(150ms));

    platform::SocketClose(accepted);
    platform::SocketClose(acceptedToo);
    platform::SocketClose(listener.socket);
    close(first);
    close(second);
}

TEST_F(MessageQueue, AWatchedListenerIsNonBlocking) {
    Listener listener;
    ASSERT_TRUE(platform::QueueWatchAccept(listener.socket, kNotify, 250));
    // With nothing pending a blocking accept would hang here.
    auto accepted = std::async(std::launch::async, [&] { return platform::SocketAccept(listener.socket, nullptr); });
    ASSERT_EQ(accepted.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(accepted.get(), platform::kInvalidSocket);
    platform::SocketClose(listener.socket);
}

TEST_F(MessageQueue, ClosingAListenerDropsItsQueuedNotification) {
    Listener first, second;
    ASSERT_TRUE(platform::QueueWatchAccept(first.socket, kNotify, 250));
    ASSERT_TRUE(platform::QueueWatchAccept(second.socket, kNotify, 250));
    int clientOfFirst = first.Connect();
    int clientOfSecond = second.Connect();
    std::this_thread::sleep_for(50ms);
    // One read collects both notifications and returns one of them.
    platform::Message message;
    ASSERT_TRUE(NextMessage(message));
    ASSERT_EQ(message.message, kNotify);
    platform::SocketHandle other =
        message.wParam == static_cast<uintptr_t>(first.socket) ? second.socket : first.socket;
    platform::SocketHandle notified = other == first.socket ? second.socket : first.socket;
    // The other one's notification waits in the queue; closing its socket
    // must take it out, as the descriptor number may be reused.
    platform::SocketClose(other);
    EXPECT_TRUE(Quiet(150ms));
    platform::SocketClose(notified);
    close(clientOfFirst);
    close(clientOfSecond);
}

TEST_F(MessageQueue, SignalsBecomeCloseAndLogOffMessages) {
    signal(SIGPIPE, SIG_DFL);
    ASSERT_TRUE(platform::QueueTakeStopRequests(false));
    platform::Message message;

    kill(getpid(), SIGHUP);
    ASSERT_TRUE(NextMessage(message));
    EXPECT_EQ(message.message, platform::kMessageEndSession);
    EXPECT_NE(message.wParam, 0u);
    EXPECT_EQ(message.lParam, platform::kEndSessionLogoff);

    for (int sig : {SIGINT, SIGTERM}) {
        kill(getpid(), sig);
        ASSERT_TRUE(NextMessage(message)) << sig;
        EXPECT_EQ(message.message, platform::kMessageClose) << sig;
    }

    // SIGPIPE is ignored: writing to a closed pipe fails instead of killing.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

TEST_F(MessageQueue, InServiceModeSigtermIsLeftToTheDispatcher) {
    ASSERT_TRUE(platform::QueueTakeStopRequests(true));
    kill(getpid(), SIGTERM);
    EXPECT_TRUE(Quiet(150ms));
    // Still pending, not lost: mapped for background mode it arrives.
    ASSERT_TRUE(platform::QueueTakeStopRequests(false));
    platform::Message message;
    ASSERT_TRUE(NextMessage(message));
    EXPECT_EQ(message.message, platform::kMessageClose);
}

}  // namespace
