// Winsock behind the layer, over real loopback connections under Wine: the
// native error numbers (10060 for a receive time-out, 10048 for an address
// in use, 10054 for a reset), the thread's last error as the system keeps
// it, sockets no program inherits, sends that never wait and the mode they
// leave behind, the wait for room, the wake-up of a waiting receive, and the
// observers the message queue relies on.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/socket.h"
#include "tests/windows/loopback.h"
#include "tests/windows/under_wine.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const int socketsStarted = platform::SocketsStart();

bool Inheritable(platform::SocketHandle s) {
    DWORD flags = 0;
    EXPECT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags));
    return (flags & HANDLE_FLAG_INHERIT) != 0;
}

// A client connected to a listener, and the server's accepted end.
class AcceptedPair : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketsStarted, 0);
        client = ConnectLoopback(listener.port);
        server = platform::SocketAccept(listener.socket, nullptr);
        ASSERT_NE(server, platform::kInvalidSocket) << platform::LastError();
    }
    void TearDown() override {
        platform::SocketClose(server);
        if (client != INVALID_SOCKET) ::closesocket(client);
    }
    // Sends until nothing fits any more; the bytes that went.
    size_t FillUp() {
        const int small = 4096;  // and the client reads nothing
        ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
        const std::string block(65536, 'x');
        size_t total = 0;
        for (int i = 0; i < 10000; ++i) {
            const int n = platform::SocketTrySend(server, block.data(), static_cast<int>(block.size()));
            if (n < 0) return total;
            total += static_cast<size_t>(n);
        }
        ADD_FAILURE() << "the send buffer never filled";
        return total;
    }
    LoopbackListener listener;
    SOCKET client = INVALID_SOCKET;
    platform::SocketHandle server = platform::kInvalidSocket;
};

TEST(LastError, IsTheThreadsWin32LastError) {
    platform::LastErrorSet(1234);
    EXPECT_EQ(::GetLastError(), 1234u);
    EXPECT_EQ(::WSAGetLastError(), 1234);
    ::SetLastError(99);
    EXPECT_EQ(platform::LastError(), 99);
    // Each thread has its own. The threads meet by spinning on atomics: a
    // wait or a yield in the system could itself change this thread's code.
    std::atomic<int> seenThere{-1};
    std::atomic<bool> go{false}, setThere{false}, checkedHere{false};
    std::thread other([&] {
        while (!go) {
        }
        seenThere = platform::LastError();
        platform::LastErrorSet(5);
        setThere = true;
        while (!checkedHere) {
        }
    });
    ::SetLastError(99);
    go = true;
    while (!setThere) {
    }
    EXPECT_EQ(platform::LastError(), 99);
    checkedHere = true;
    other.join();
    EXPECT_EQ(seenThere.load(), 0);
}

TEST(LastError, TextsAreTheSystemsWithoutTheTrailingLineBreak) {
    for (int code : {platform::kErrorFileNotFound, platform::kErrorAccessDenied, platform::kSocketConnectionReset,
                     platform::kErrorServiceControllerConnect}) {
        platform::LastErrorSet(77);
        const std::string text = platform::ErrorText(code);
        EXPECT_EQ(platform::LastError(), 77) << "asking for a text changed the last error";
        EXPECT_NE(text, "error " + std::to_string(code));
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.back(), '\n') << code;
        EXPECT_NE(text.back(), '\r') << code;
    }
    EXPECT_EQ(platform::ErrorText(99999), "error 99999");
    // Windows has a text for every Winsock code; Wine 8 has none for 10060
    // and 10048 (FormatMessage fails), so the numbered fallback shows there.
    for (int code : {platform::kSocketTimedOut, platform::kSocketAddressInUse}) {
        if (UnderWine()) {
            EXPECT_EQ(platform::ErrorText(code), "error " + std::to_string(code));
        } else {
            EXPECT_NE(platform::ErrorText(code), "error " + std::to_string(code));
        }
    }
}

TEST(PlatformSocket, DottedAddresses) {
    EXPECT_EQ(platform::FormatIPv4(platform::kLoopbackAddress), "127.0.0.1");
    EXPECT_EQ(platform::FormatIPv4(::htonl(0x0A010203)), "10.1.2.3");
    EXPECT_EQ(platform::ParseIPv4("127.0.0.1"), platform::kLoopbackAddress);
    EXPECT_EQ(platform::ParseIPv4("10.1.2.3"), ::htonl(0x0A010203));
    EXPECT_EQ(platform::ParseIPv4("localhost"), platform::kAddressNone);
    EXPECT_EQ(platform::ParseIPv4(""), platform::kAddressNone);
    EXPECT_EQ(platform::ParseIPv4(nullptr), platform::kAddressNone);
}

TEST(PlatformSocket, NoSocketIsInheritedAndAcceptedOnesBlock) {
    ASSERT_EQ(socketsStarted, 0);
    LoopbackListener listener;
    EXPECT_FALSE(Inheritable(listener.socket));
    platform::SocketSetReuseAddress(listener.socket);
    DWORD reuse = 0;
    int length = sizeof reuse;
    ASSERT_EQ(::getsockopt(listener.socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&reuse), &length), 0);
    EXPECT_EQ(reuse, 1u);

    SOCKET client = ConnectLoopback(listener.port);
    uint32_t peer = 0;
    platform::SocketHandle accepted = platform::SocketAccept(listener.socket, &peer);
    ASSERT_NE(accepted, platform::kInvalidSocket);
    EXPECT_EQ(peer, platform::kLoopbackAddress);
    EXPECT_FALSE(Inheritable(accepted));
    platform::SocketSetReceiveTimeout(accepted, 200);
    char c;
    EXPECT_EQ(platform::SocketReceive(accepted, &c, 1), -1);
    EXPECT_EQ(platform::LastError(), platform::kSocketTimedOut);  // it waited: blocking
    platform::SocketClose(accepted);
    ::closesocket(client);
}

TEST(PlatformSocket, ABlockingAcceptGivesABlockingSocketWhateverTheListenersMode) {
    ASSERT_EQ(socketsStarted, 0);
    LoopbackListener listener;
    ASSERT_TRUE(platform::SocketSetBlocking(listener.socket, false));
    listener.Connect();
    platform::SocketHandle accepted = platform::kInvalidSocket;
    for (int i = 0; i < 100 && accepted == platform::kInvalidSocket; ++i) {
        accepted = platform::SocketAcceptBlocking(listener.socket, nullptr);
        if (accepted == platform::kInvalidSocket) {
            ASSERT_EQ(platform::LastError(), platform::kSocketWouldBlock);
            std::this_thread::sleep_for(20ms);
        }
    }
    ASSERT_NE(accepted, platform::kInvalidSocket);
    EXPECT_FALSE(Inheritable(accepted));
    platform::SocketSetReceiveTimeout(accepted, 200);
    char c;
    EXPECT_EQ(platform::SocketReceive(accepted, &c, 1), -1);
    EXPECT_EQ(platform::LastError(), platform::kSocketTimedOut);
    platform::SocketClose(accepted);
}

TEST(PlatformSocket, BindToAnAddressInUseIs10048) {
    ASSERT_EQ(socketsStarted, 0);
    LoopbackListener first;
    platform::SocketHandle second = platform::SocketCreateTcp();
    ASSERT_NE(second, platform::kInvalidSocket);
    EXPECT_FALSE(platform::SocketBind(second, platform::kLoopbackAddress, first.port));
    EXPECT_EQ(platform::LastError(), platform::kSocketAddressInUse);
    platform::SocketClose(second);
}

TEST_F(AcceptedPair, ReceiveTimeOutIs10060) {
    platform::SocketSetTimeouts(server, 300, 300);
    char c;
    const auto start = Clock::now();
    EXPECT_EQ(platform::SocketReceive(server, &c, 1), -1);
    EXPECT_EQ(platform::LastError(), platform::kSocketTimedOut);
    EXPECT_GE(Clock::now() - start, 250ms);
    ASSERT_EQ(::send(client, "z", 1, 0), 1);
    EXPECT_EQ(platform::SocketReceive(server, &c, 1), 1);
    EXPECT_EQ(c, 'z');
}

TEST_F(AcceptedPair, AResetConnectionIs10054) {
    linger abort{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    ::closesocket(client);
    client = INVALID_SOCKET;
    platform::SocketSetReceiveTimeout(server, 5000);
    char c;
    const int received = platform::SocketReceive(server, &c, 1);
    if (UnderWine()) {
        // Wine 8 reports the reset to a receive as the end of the stream;
        // Windows reports it as 10054.
        EXPECT_EQ(received, 0);
    } else {
        EXPECT_EQ(received, -1);
        EXPECT_EQ(platform::LastError(), platform::kSocketConnectionReset);
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(platform::SocketSend(server, "abc", 3), -1);
        EXPECT_EQ(platform::LastError(), platform::kSocketConnectionReset);
    }
}

TEST_F(AcceptedPair, ATrySendThatFindsNoRoomOnABlockingSocketIs10060AndItStaysBlocking) {
    EXPECT_GT(FillUp(), 0u);
    EXPECT_EQ(platform::LastError(), platform::kSocketTimedOut);
    // Still blocking: a receive waits for its time-out instead of failing at once.
    platform::SocketSetReceiveTimeout(server, 200);
    char c;
    EXPECT_EQ(platform::SocketReceive(server, &c, 1), -1);
    EXPECT_EQ(platform::LastError(), platform::kSocketTimedOut);
    // And the wait for room times out as well.
    EXPECT_FALSE(platform::SocketWaitWritable(server, 100));
    EXPECT_EQ(platform::LastError(), platform::kSocketTimedOut);
}

TEST_F(AcceptedPair, ATrySendOnANonBlockingSocketIs10035AndItStaysNonBlocking) {
    ASSERT_TRUE(platform::SocketSetBlocking(server, false));
    FillUp();
    EXPECT_EQ(platform::LastError(), platform::kSocketWouldBlock);
    char c;
    EXPECT_EQ(platform::SocketReceive(server, &c, 1), -1);
    EXPECT_EQ(platform::LastError(), platform::kSocketWouldBlock);
}

TEST_F(AcceptedPair, TrySendsAndTheWaitForRoomCarryTheBytes) {
    EXPECT_TRUE(platform::SocketWaitWritable(server, 1000));
    EXPECT_TRUE(platform::SocketWaitWritable(server, -1));
    EXPECT_EQ(platform::SocketTrySendMore(server, "head ", 5), 5);
    EXPECT_EQ(platform::SocketTrySend(server, "body", 4), 4);
    EXPECT_EQ(platform::SocketSend(server, "!", 1), 1);
    platform::SocketShutdownSend(server);
    std::string received;
    char chunk[64];
    int n;
    while ((n = ::recv(client, chunk, sizeof chunk, 0)) > 0) received.append(chunk, static_cast<size_t>(n));
    EXPECT_EQ(n, 0);  // the half-close ends the stream
    EXPECT_EQ(received, "head body!");
}

TEST_F(AcceptedPair, SendFileLeavesTheCopyToTheCaller) {
    // Refused before anything is sent, so the caller copies the file.
    EXPECT_EQ(platform::SocketSendFile(server, nullptr, 0, 10), -1);
    EXPECT_EQ(platform::LastError(), platform::kErrorNotSupported);
    EXPECT_EQ(platform::SocketSendFile(server, nullptr, 0, 0), 0);
    platform::SocketShutdownSend(server);
    char c;
    EXPECT_EQ(::recv(client, &c, 1, 0), 0);
}

TEST_F(AcceptedPair, ShutdownBothWakesAReceiveWaitingOnAnotherThread) {
    platform::SocketSetReceiveTimeout(server, 0);  // no time-out: only the shutdown can end it
    auto receive = std::async(std::launch::async, [this] {
        char c;
        return platform::SocketReceive(server, &c, 1);
    });
    EXPECT_EQ(receive.wait_for(200ms), std::future_status::timeout);
    platform::SocketShutdownBoth(server);
    ASSERT_EQ(receive.wait_for(5s), std::future_status::ready);
    EXPECT_LE(receive.get(), 0);
}

// Every accept call, failed ones too, is seen after it; every close before
// the socket goes. The queue's watches depend on both.
std::vector<platform::SocketHandle> acceptedOn;
std::vector<platform::SocketHandle> closing;
std::vector<bool> closingWasOpen;
void AfterAccept(platform::SocketHandle s) {
    acceptedOn.push_back(s);
    ::SetLastError(0);  // an observer may disturb the code; the caller must not see it
}
void BeforeClose(platform::SocketHandle s) {
    closing.push_back(s);
    int type = 0;
    int length = sizeof type;
    closingWasOpen.push_back(::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0);
}

TEST(PlatformSocket, ObserversSeeEveryAcceptAndEveryClose) {
    ASSERT_EQ(socketsStarted, 0);
    acceptedOn.clear();
    closing.clear();
    closingWasOpen.clear();
    LoopbackListener listener;
    platform::SetSocketObservers(AfterAccept, BeforeClose);
    SOCKET client = ConnectLoopback(listener.port);
    platform::SocketHandle s = platform::SocketAccept(listener.socket, nullptr);
    ASSERT_NE(s, platform::kInvalidSocket);
    ASSERT_TRUE(platform::SocketSetBlocking(listener.socket, false));
    EXPECT_EQ(platform::SocketAccept(listener.socket, nullptr), platform::kInvalidSocket);
    EXPECT_EQ(platform::LastError(), platform::kSocketWouldBlock);
    platform::SocketClose(s);
    platform::SetSocketObservers(nullptr, nullptr);
    EXPECT_EQ(acceptedOn, (std::vector<platform::SocketHandle>{listener.socket, listener.socket}));
    EXPECT_EQ(closing, std::vector<platform::SocketHandle>{s});
    EXPECT_EQ(closingWasOpen, std::vector<bool>{true});
    ::closesocket(client);
}

}  // namespace
