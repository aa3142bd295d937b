// The hidden window and its message loop under Wine: the window itself,
// posted messages and quit, timers, accept notifications that match one
// accept each (WSAAsyncSelect FD_ACCEPT), and the messages the system sends
// (the end of the session, a sent WM_CLOSE), which reach the handler inside
// QueueGet. A window's messages reach only the thread that made it, so every
// test reads the queue on its own thread, bounded by a helper that posts a
// wake-up when nothing came in time.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/message_queue.h"
#include "platform/process_info.h"
#include "platform/socket.h"
#include "platform/win32/wide_text.h"
#include "tests/windows/loopback.h"
#include "tests/windows/under_wine.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const int socketsStarted = platform::SocketsStart();

constexpr uint32_t kNotify = platform::kMessageUser + 1;  // the server's WM_SOCKET_NOTIFY
// The pause after an accept that found no socket; no test here reaches it.
constexpr unsigned kBackOffMs = 250;
constexpr uint32_t kWake = platform::kMessageUser + 99;
// ctest runs the tests of this file in processes of their own at the same
// time: each looks for its own window.
const std::string kTitle = "korvane-queue-test-" + std::to_string(::GetCurrentProcessId());

// What the handler saw, and on which thread.
struct Handled {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    DWORD thread;
};
std::mutex handledLock;
std::vector<Handled> handled;

intptr_t RecordingHandler(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard<std::mutex> guard(handledLock);
    handled.push_back({message, wParam, lParam, ::GetCurrentThreadId()});
    return 0;
}

class MessageQueue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketsStarted, 0);
        {
            std::lock_guard<std::mutex> guard(handledLock);
            handled.clear();
        }
        ASSERT_TRUE(platform::QueueCreate(kTitle, RecordingHandler)) << platform::LastError();
    }
    void TearDown() override { platform::QueueDestroy(); }

    // One QueueGet on this thread; false when nothing but the wake-up came
    // within the time.
    static bool NextMessage(platform::Message& message, std::chrono::milliseconds timeout = 5000ms) {
        static uintptr_t wakeToken = 0;
        const uintptr_t token = ++wakeToken;
        std::mutex lock;
        std::condition_variable done;
        bool got = false;
        const DWORD reader = ::GetCurrentThreadId();
        // A thread message: it wakes the reader also when the window is gone.
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> guard(lock);
            if (!done.wait_for(guard, timeout, [&] { return got; })) ::PostThreadMessageW(reader, kWake, token, 0);
        });
        int result;
        do {
            result = platform::QueueGet(&message);
            // A wake-up of an earlier call that came too late is skipped.
        } while (result > 0 && message.message == kWake && message.wParam != token);
        {
            std::lock_guard<std::mutex> guard(lock);
            got = true;
        }
        done.notify_one();
        watchdog.join();
        return result > 0 && message.message != kWake;
    }

    // True when no message arrives within the time.
    static bool Quiet(std::chrono::milliseconds time) {
        platform::Message message;
        if (!NextMessage(message, time)) return true;
        ADD_FAILURE() << "unexpected message " << message.message << " wParam " << message.wParam;
        return false;
    }

    static HWND Window() { return ::FindWindowW(L"Korvane", platform::WideTextOf(kTitle).c_str()); }
};

TEST_F(MessageQueue, IsAHiddenTopLevelWindowOfTheClassKorvane) {
    HWND window = Window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(::GetParent(window), nullptr);
    EXPECT_FALSE(::IsWindowVisible(window));
    const LONG style = ::GetWindowLongW(window, GWL_STYLE);
    const LONG wanted = WS_MINIMIZE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    EXPECT_EQ(style & wanted, wanted);
    EXPECT_EQ(style & WS_VISIBLE, 0);
    EXPECT_EQ(::GetClassLongPtrW(window, GCLP_HBRBACKGROUND), static_cast<ULONG_PTR>(COLOR_WINDOW + 1));
    EXPECT_EQ(::GetWindowThreadProcessId(window, nullptr), ::GetCurrentThreadId());
    // A title beyond ASCII reaches the window as the same text.
    platform::QueueDestroy();
    EXPECT_EQ(Window(), nullptr);
    ASSERT_TRUE(platform::QueueCreate(kTitle + " \xE6\xAD\xA3\xE5\x9C\xA8 caf\xC3\xA9", nullptr));
    EXPECT_NE(::FindWindowW(L"Korvane", (platform::WideTextOf(kTitle) + L" \u6B63\u5728 caf\u00E9").c_str()), nullptr);
}

TEST_F(MessageQueue, DeliversPostedMessagesInOrderFromAnyThread) {
    std::thread poster([] {
        for (uintptr_t i = 1; i <= 3; ++i) EXPECT_TRUE(platform::QueuePost(platform::kMessageUser, i, i * 10));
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

TEST_F(MessageQueue, WakesABlockedReaderFromAnotherThread) {
    std::thread closer([] {
        std::this_thread::sleep_for(100ms);
        platform::QueuePost(platform::kMessageClose, 0, 0);
    });
    platform::Message message;
    const auto start = Clock::now();
    ASSERT_TRUE(NextMessage(message));
    closer.join();
    EXPECT_EQ(message.message, platform::kMessageClose);
    EXPECT_GE(Clock::now() - start, 90ms);  // it waited for the post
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

TEST_F(MessageQueue, QuitFromAnotherThreadWakesTheReader) {
    std::thread quitter([] {
        std::this_thread::sleep_for(50ms);
        platform::QueuePostQuit(3);
    });
    platform::Message message;
    EXPECT_EQ(platform::QueueGet(&message), 0);
    quitter.join();
    EXPECT_EQ(message.wParam, 3u);
}

TEST_F(MessageQueue, ALaterQueueStartsAfresh) {
    platform::QueuePost(platform::kMessageUser, 1, 0);
    platform::QueuePostQuit(0);
    platform::QueueDestroy();
    ASSERT_TRUE(platform::QueueCreate(kTitle, RecordingHandler));
    // Neither the quit nor what was queued for the old window comes out.
    platform::QueuePost(platform::kMessageUser, 2, 0);
    platform::Message message;
    ASSERT_TRUE(NextMessage(message));
    EXPECT_EQ(message.message, platform::kMessageUser);
    EXPECT_EQ(message.wParam, 2u);
}

TEST(MessageQueueMissing, CallsFailWithoutAQueue) {
    platform::Message message;
    const struct {
        const char* call;
        bool failed;
    } calls[] = {
        {"QueuePost", !platform::QueuePost(platform::kMessageUser, 0, 0)},
        {"QueueGet", platform::QueueGet(&message) == -1},
        {"QueueSetTimer", !platform::QueueSetTimer(0, 10)},
        {"QueueKillTimer", !platform::QueueKillTimer(0)},
        {"QueueWatchAccept", !platform::QueueWatchAccept(platform::kInvalidSocket, kNotify, kBackOffMs)},
        {"QueueTakeStopRequests", !platform::QueueTakeStopRequests(false)},
    };
    for (const auto& c : calls) {
        EXPECT_TRUE(c.failed) << c.call;
    }
    platform::QueuePost(platform::kMessageUser, 0, 0);
    EXPECT_EQ(platform::LastError(), ERROR_INVALID_WINDOW_HANDLE);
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

TEST_F(MessageQueue, TimerIdZeroWorksAndSettingAgainRestartsIt) {
    // The server's maintenance timer is id 0, every 5000 ms.
    ASSERT_TRUE(platform::QueueSetTimer(0, 60000));
    EXPECT_TRUE(Quiet(150ms));
    ASSERT_TRUE(platform::QueueSetTimer(0, 30));
    platform::Message message;
    ASSERT_TRUE(NextMessage(message, 2000ms));
    EXPECT_EQ(message.message, platform::kMessageTimer);
    EXPECT_EQ(message.wParam, 0u);
    EXPECT_TRUE(platform::QueueKillTimer(0));
}

TEST_F(MessageQueue, AtMostOneTickOfATimerWaits) {
    ASSERT_TRUE(platform::QueueSetTimer(9, 100));
    std::this_thread::sleep_for(550ms);  // five ticks that nobody took
    int ticks = 0;
    platform::Message message;
    while (NextMessage(message, 30ms)) {
        ASSERT_EQ(message.message, platform::kMessageTimer);
        ++ticks;
    }
    // One waited; a second may be due right at the boundary, not five.
    EXPECT_GE(ticks, 1);
    EXPECT_LE(ticks, 2);
    EXPECT_TRUE(platform::QueueKillTimer(9));
}

TEST_F(MessageQueue, AKilledTimersWaitingTickDoesNotComeOut) {
    ASSERT_TRUE(platform::QueueSetTimer(4, 10));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(platform::QueueKillTimer(4));
    EXPECT_TRUE(Quiet(150ms));
    // Set again, it ticks again.
    ASSERT_TRUE(platform::QueueSetTimer(4, 10));
    platform::Message message;
    ASSERT_TRUE(NextMessage(message));
    EXPECT_EQ(message.message, platform::kMessageTimer);
    EXPECT_TRUE(platform::QueueKillTimer(4));
}

TEST_F(MessageQueue, FivePendingConnectionsGiveOneNotificationPerAccept) {
    LoopbackListener listener;
    ASSERT_TRUE(platform::QueueWatchAccept(listener.socket, kNotify, kBackOffMs));
    for (int i = 0; i < 5; ++i) listener.Connect();
    std::vector<platform::SocketHandle> accepted;
    for (int i = 0; i < 5; ++i) {
        platform::Message message;
        ASSERT_TRUE(NextMessage(message)) << "notification " << i;
        EXPECT_EQ(message.message, kNotify);
        EXPECT_EQ(message.wParam, listener.socket);
        EXPECT_EQ(message.lParam & 0xFFFF, platform::kAcceptEvent);
        EXPECT_EQ(message.lParam >> 16, 0);  // no error
        // Connections still wait, but until accept is called nothing more comes.
        EXPECT_TRUE(Quiet(150ms)) << "after notification " << i;
        platform::SocketHandle s = platform::SocketAccept(listener.socket, nullptr);
        ASSERT_NE(s, platform::kInvalidSocket) << platform::LastError();
        accepted.push_back(s);
    }
    // Nothing pending any more: the re-enabled notification stays silent.
    EXPECT_TRUE(Quiet(150ms));
    for (platform::SocketHandle s : accepted) platform::SocketClose(s);
}

TEST_F(MessageQueue, AWatchedListenerAndWhatItAcceptsAreNonBlocking) {
    LoopbackListener listener;
    ASSERT_TRUE(platform::QueueWatchAccept(listener.socket, kNotify, kBackOffMs));
    // With nothing pending a blocking accept would hang here.
    EXPECT_EQ(platform::SocketAccept(listener.socket, nullptr), platform::kInvalidSocket);
    EXPECT_EQ(platform::LastError(), platform::kSocketWouldBlock);

    listener.Connect();
    listener.Connect();
    platform::Message message;
    ASSERT_TRUE(NextMessage(message));
    platform::SocketHandle taken = platform::SocketAccept(listener.socket, nullptr);
    ASSERT_NE(taken, platform::kInvalidSocket);
    char c;
    EXPECT_EQ(platform::SocketReceive(taken, &c, 1), -1);
    EXPECT_EQ(platform::LastError(), platform::kSocketWouldBlock);

    // The blocking accept ends the inherited registration: the receive
    // waits for its time-out.
    ASSERT_TRUE(NextMessage(message));
    platform::SocketHandle blocking = platform::SocketAcceptBlocking(listener.socket, nullptr);
    ASSERT_NE(blocking, platform::kInvalidSocket) << platform::LastError();
    platform::SocketSetReceiveTimeout(blocking, 300);
    const auto start = Clock::now();
    EXPECT_EQ(platform::SocketReceive(blocking, &c, 1), -1);
    EXPECT_EQ(platform::LastError(), platform::kSocketTimedOut);
    EXPECT_GE(Clock::now() - start, 250ms);
    platform::SocketClose(taken);
    platform::SocketClose(blocking);
}

TEST_F(MessageQueue, ANewWatchReportsAConnectionAlreadyPending) {
    LoopbackListener listener;
    ASSERT_TRUE(platform::QueueWatchAccept(listener.socket, kNotify, kBackOffMs));
    listener.Connect();
    platform::Message message;
    ASSERT_TRUE(NextMessage(message));
    platform::QueueUnwatch(listener.socket);
    EXPECT_TRUE(Quiet(150ms));
    // Watched again without an accept in between: the connection is offered again.
    ASSERT_TRUE(platform::QueueWatchAccept(listener.socket, kNotify, kBackOffMs));
    ASSERT_TRUE(NextMessage(message));
    EXPECT_EQ(message.message, kNotify);
    EXPECT_EQ(message.wParam, listener.socket);
}

TEST_F(MessageQueue, ClosingAListenerDropsItsQueuedNotification) {
    LoopbackListener first, second;
    ASSERT_TRUE(platform::QueueWatchAccept(first.socket, kNotify, kBackOffMs));
    ASSERT_TRUE(platform::QueueWatchAccept(second.socket, kNotify, kBackOffMs));
    first.Connect();
    second.Connect();
    std::this_thread::sleep_for(100ms);  // both notifications are queued
    platform::Message message;
    ASSERT_TRUE(NextMessage(message));
    ASSERT_EQ(message.message, kNotify);
    LoopbackListener& other = message.wParam == first.socket ? second : first;
    // The other one's notification waits in the queue; closing its socket
    // must take it out, as the handle may soon name another socket.
    platform::SocketClose(other.socket);
    other.socket = platform::kInvalidSocket;
    EXPECT_TRUE(Quiet(150ms));
}

TEST_F(MessageQueue, APostedCloseComesOutOfTheQueue) {
    // As taskkill asks a program to end: WM_CLOSE posted to its window.
    ASSERT_TRUE(::PostMessageW(Window(), WM_CLOSE, 0, 0));
    platform::Message message;
    ASSERT_TRUE(NextMessage(message));
    EXPECT_EQ(message.message, platform::kMessageClose);
    std::lock_guard<std::mutex> guard(handledLock);
    EXPECT_TRUE(handled.empty());
    EXPECT_NE(Window(), nullptr);  // not destroyed by a default handling
}

TEST_F(MessageQueue, SentMessagesReachTheHandlerInsideTheGet) {
    HWND window = Window();
    ASSERT_NE(window, nullptr);
    const DWORD mainThread = ::GetCurrentThreadId();
    std::atomic<LRESULT> queryAnswer{-1};
    std::atomic<size_t> handledWhenEndSessionReturned{0};
    std::thread system([&] {
        queryAnswer = ::SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
        ::SendMessageW(window, WM_ENDSESSION, TRUE, static_cast<LPARAM>(ENDSESSION_LOGOFF));
        {
            std::lock_guard<std::mutex> guard(handledLock);
            handledWhenEndSessionReturned = handled.size();
        }
        ::SendMessageW(window, WM_CLOSE, 0, 0);
        platform::QueuePost(platform::kMessageUser, 42, 0);
    });
    // The sent messages are handled inside this get, which returns only the
    // posted message after them.
    platform::Message message;
    ASSERT_TRUE(NextMessage(message));
    system.join();
    EXPECT_EQ(message.message, platform::kMessageUser);
    EXPECT_EQ(message.wParam, 42u);
    EXPECT_EQ(queryAnswer.load(), TRUE);  // the session may end
    // The handler had run before the system's call returned.
    EXPECT_EQ(handledWhenEndSessionReturned.load(), 1u);
    std::lock_guard<std::mutex> guard(handledLock);
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_EQ(handled[0].message, platform::kMessageEndSession);
    EXPECT_EQ(handled[0].wParam, 1u);
    EXPECT_EQ(handled[0].lParam, platform::kEndSessionLogoff);
    EXPECT_EQ(handled[0].thread, mainThread);
    EXPECT_EQ(handled[1].message, platform::kMessageClose);
    EXPECT_EQ(handled[1].thread, mainThread);
    EXPECT_NE(Window(), nullptr);
}

TEST_F(MessageQueue, WithoutAHandlerASentCloseDestroysTheWindow) {
    platform::QueueDestroy();
    ASSERT_TRUE(platform::QueueCreate(kTitle, nullptr));
    HWND window = Window();
    ASSERT_NE(window, nullptr);
    std::thread system([window] {
        EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
        ::SendMessageW(window, WM_CLOSE, 0, 0);
        platform::QueuePost(platform::kMessageUser, 1, 0);
    });
    platform::Message message;
    NextMessage(message, 1000ms);  // the window, and the message with it, may be gone
    system.join();
    EXPECT_FALSE(::IsWindow(window));
    std::lock_guard<std::mutex> guard(handledLock);
    EXPECT_TRUE(handled.empty());
}

// A console program run from a terminal has a console; under ctest it has
// none, and tests/windows/console_test.py runs this test on a terminal.
bool HasConsole() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}

TEST_F(MessageQueue, CtrlCIsHeldUntilTakenThenBecomesAClose) {
    if (!HasConsole()) GTEST_SKIP() << "needs a console";
    // Before the queue takes them the server is still starting: Ctrl+C is
    // ignored there, and the process goes on.
    platform::StopRequestsHold();
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
    EXPECT_TRUE(Quiet(300ms));
    ASSERT_TRUE(platform::QueueTakeStopRequests(false));
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
    platform::Message message;
    ASSERT_TRUE(NextMessage(message));
    EXPECT_EQ(message.message, platform::kMessageClose);
    // Wine 8 refuses Ctrl+Break for the whole console (error 6); Windows sends it.
    if (!UnderWine()) {
        ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) << ::GetLastError();
        ASSERT_TRUE(NextMessage(message));
        EXPECT_EQ(message.message, platform::kMessageClose);
    }
}

}  // namespace
