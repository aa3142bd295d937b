/*
 * Checks the socket layer against real loopback connections: descriptor flags, time-outs, error
 * codes in Winsock numbering, file sending and the accept and close observers. The tests that move
 * data start from AcceptedPair, where the client is a plain descriptor and the server end comes
 * from SocketAccept; ResetPeer goes on to reset that connection before the test body runs. A
 * failed call shows in its return value and leaves its reason in a last error kept per thread, so
 * the tests read LastError right after the call and on the same thread.
 */
#include "platform/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_peer.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/posix/errno_map.h"

namespace {

// Close-on-exec is a descriptor flag, read with F_GETFD, while non-blocking mode is a file status
// flag, read with F_GETFL.
bool IsCloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool IsNonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// A client connected to a loopback listener, and the server's accepted end.
class AcceptedPair : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(listener.socket, platform::kInvalidSocket);
        // One thread can play both sides: the kernel completes the handshake into the listener's
        // queue, so connecting does not wait for the accept below.
        client = ConnectLoopback(listener.port);
        ASSERT_GE(client, 0);
        server = platform::SocketAccept(listener.socket, nullptr);
        ASSERT_NE(server, platform::kInvalidSocket);
    }
    void TearDown() override {
        platform::SocketClose(server);
        if (client >= 0) ::close(client);
    }
    LoopbackListener listener;
    // Holds -1 while there is nothing to close. A test that closes the client itself must put -1
    // back, or TearDown closes that number a second time.
    int client = -1;
    platform::SocketHandle server = platform::kInvalidSocket;
};

// An unlinked temporary file holding "0123456789".
int TenByteFile() {
    // A writable array, because mkstemp puts the chosen name over the X's.
    char path[] = "/tmp/kvsendfileXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    // The file lives on until its descriptor is closed, so no name stays in /tmp even if a test
    // stops early.
    unlink(path);
    if (write(fd, "0123456789", 10) != 10) {
        close(fd);
        return -1;
    }
    return fd;
}

// The new thread must start with 0, not with the 1234 set here, and its own 99 must not reach this
// thread. The join comes first so that seenThere is complete when it is read.
TEST(LastError, IsKeptPerThread) {
    platform::LastErrorSet(1234);
    int seenThere = -1;
    std::thread other([&] {
        seenThere = platform::LastError();
        platform::LastErrorSet(99);
    });
    other.join();
    EXPECT_EQ(seenThere, 0);
    EXPECT_EQ(platform::LastError(), 1234);
}

// Winsock codes have texts of their own, system codes get the text of strerror, and an unknown
// code such as 11999 at least shows its number.
TEST(LastError, TextsForWinsockAndSystemCodes) {
    EXPECT_NE(platform::ErrorText(platform::kSocketTimedOut).find("timed out"), std::string::npos);
    EXPECT_NE(platform::ErrorText(platform::kSocketConnectionReset).find("reset"), std::string::npos);
    EXPECT_EQ(platform::ErrorText(ENOENT), std::strerror(ENOENT));
    EXPECT_NE(platform::ErrorText(11999).find("11999"), std::string::npos);
}

TEST(ErrnoMap, WinsockNumbering) {
    struct Case {
        int error;
        // Decides what EAGAIN means: on a blocking socket a time-out has run out, on a
        // non-blocking one the call would have to wait. ETIMEDOUT is a time-out even when this is
        // false.
        bool blocking;
        int code;
    };
    const Case cases[] = {
        {EAGAIN, true, platform::kSocketTimedOut},
        {EAGAIN, false, platform::kSocketWouldBlock},
        {ECONNRESET, true, platform::kSocketConnectionReset},
        {EPIPE, true, platform::kSocketConnectionReset},
        {EADDRINUSE, true, platform::kSocketAddressInUse},
        {EACCES, true, platform::kSocketAccessDenied},
        {EPERM, true, platform::kSocketAccessDenied},
        {EADDRNOTAVAIL, true, platform::kSocketAddressNotAvailable},
        {EINVAL, true, platform::kSocketInvalidArgument},
        {ENOTSOCK, true, platform::kSocketNotASocket},
        {EBADF, true, platform::kSocketBadHandle},
        {ENOTCONN, true, platform::kSocketNotConnected},
        {ECONNREFUSED, true, platform::kSocketConnectionRefused},
        {EMFILE, true, platform::kSocketTooManyOpen},
        {ETIMEDOUT, false, platform::kSocketTimedOut},
        {ENOENT, true, ENOENT},  // no Winsock counterpart: kept
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::WinsockErrorFromErrno(c.error, c.blocking), c.code) << std::strerror(c.error);
    }
}

TEST(PlatformSocket, DottedAddresses) {
    EXPECT_EQ(platform::FormatIPv4(platform::kLoopbackAddress), "127.0.0.1");
    EXPECT_EQ(platform::FormatIPv4(htonl(0x0A010203)), "10.1.2.3");
    EXPECT_EQ(platform::FormatIPv4(0), "0.0.0.0");
    EXPECT_EQ(platform::FormatIPv4(0xFFFFFFFF), "255.255.255.255");
    EXPECT_EQ(platform::ParseIPv4("127.0.0.1"), platform::kLoopbackAddress);
    EXPECT_EQ(platform::ParseIPv4("10.1.2.3"), htonl(0x0A010203));
    EXPECT_EQ(platform::ParseIPv4("not an address"), platform::kAddressNone);
    EXPECT_EQ(platform::ParseIPv4(""), platform::kAddressNone);
    EXPECT_EQ(platform::ParseIPv4(nullptr), platform::kAddressNone);
}

// Accepts once in each mode of the listener. On Linux a plain accept does not pass O_NONBLOCK on
// to the new socket, so the layer has to carry the mode over itself.
TEST(PlatformSocket, ListenerAndAcceptedSocketAreCloseOnExecAndKeepBlockingMode) {
    LoopbackListener listener;
    ASSERT_NE(listener.socket, platform::kInvalidSocket);
    EXPECT_TRUE(IsCloseOnExec(listener.socket));
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_TRUE(platform::SocketLocalAddress(listener.socket, &address, &port));
    EXPECT_EQ(address, platform::kLoopbackAddress);
    EXPECT_EQ(port, listener.port);
    EXPECT_NE(port, 0);

    int client1 = ConnectLoopback(listener.port);
    ASSERT_GE(client1, 0);
    uint32_t peer = 0;
    platform::SocketHandle blocking = platform::SocketAccept(listener.socket, &peer);
    ASSERT_NE(blocking, platform::kInvalidSocket);
    EXPECT_EQ(peer, platform::kLoopbackAddress);
    EXPECT_TRUE(IsCloseOnExec(blocking));
    EXPECT_FALSE(IsNonBlocking(blocking));

    // A non-blocking listener hands out non-blocking sockets, as the
    // connection driver expects to undo.
    ASSERT_TRUE(platform::SocketSetBlocking(listener.socket, false));
    EXPECT_TRUE(IsNonBlocking(listener.socket));
    int client2 = ConnectLoopback(listener.port);
    ASSERT_GE(client2, 0);
    // A non-blocking accept fails at once if the connection is not in the queue yet, so the test
    // waits for it to arrive.
    ASSERT_TRUE(WaitReadable(listener.socket, 5000));
    platform::SocketHandle nonBlocking = platform::SocketAccept(listener.socket, nullptr);
    ASSERT_NE(nonBlocking, platform::kInvalidSocket);
    EXPECT_TRUE(IsCloseOnExec(nonBlocking));
    EXPECT_TRUE(IsNonBlocking(nonBlocking));
    char c;
    // Nothing was sent, so a socket that is truly non-blocking fails here at once, where a
    // blocking one would hang.
    EXPECT_EQ(platform::SocketReceive(nonBlocking, &c, 1), -1);
    EXPECT_EQ(platform::LastError(), platform::kSocketWouldBlock);
    ASSERT_TRUE(platform::SocketSetBlocking(nonBlocking, true));
    EXPECT_FALSE(IsNonBlocking(nonBlocking));

    platform::SocketClose(blocking);
    platform::SocketClose(nonBlocking);
    ::close(client1);
    ::close(client2);
}

// The first listener still holds the port, so a second bind to the same address and port must fail
// with the code for an address in use.
TEST(PlatformSocket, BindToAPortInUseIs10048) {
    LoopbackListener first;
    ASSERT_NE(first.socket, platform::kInvalidSocket);
    platform::SocketHandle second = platform::SocketCreateTcp();
    ASSERT_NE(second, platform::kInvalidSocket);
    EXPECT_FALSE(platform::SocketBind(second, platform::kLoopbackAddress, first.port));
    EXPECT_EQ(platform::LastError(), platform::kSocketAddressInUse);
    platform::SocketClose(second);
}

// The client stays silent, so the receive gives up after 100 ms. The byte sent afterwards shows
// that a time-out leaves the connection usable.
TEST_F(AcceptedPair, ReceiveTimeOutIs10060) {
    platform::SocketSetTimeouts(server, 100, 100);
    char c;
    EXPECT_EQ(platform::SocketReceive(server, &c, 1), -1);
    EXPECT_EQ(platform::LastError(), platform::kSocketTimedOut);
    ASSERT_TRUE(SendText(client, "z"));
    EXPECT_EQ(platform::SocketReceive(server, &c, 1), 1);
    EXPECT_EQ(c, 'z');
}

// Every accept call, failed ones too, re-arms the listener's watch; every
// close drops the watch while the descriptor still exists.
std::vector<platform::SocketHandle> acceptedOn;
std::vector<platform::SocketHandle> closing;
// Runs parallel to closing: one entry for each close, telling whether the descriptor still existed
// when the observer was called.
std::vector<bool> closingWasOpen;
void AfterAccept(platform::SocketHandle s) { acceptedOn.push_back(s); }
void BeforeClose(platform::SocketHandle s) {
    closing.push_back(s);
    // F_GETFD fails with -1 on a closed descriptor, so a result of 0 or more proves that the close
    // has not happened yet.
    closingWasOpen.push_back(fcntl(s, F_GETFD) >= 0);
}

TEST(PlatformSocket, ObserversSeeEveryAcceptAndEveryClose) {
    // The lists outlive a single run of the test, so a repeated run in the same process would
    // otherwise start with old entries.
    acceptedOn.clear();
    closing.clear();
    closingWasOpen.clear();
    LoopbackListener listener;
    ASSERT_NE(listener.socket, platform::kInvalidSocket);
    platform::SetSocketObservers(AfterAccept, BeforeClose);

    int client = ConnectLoopback(listener.port);
    ASSERT_GE(client, 0);
    platform::SocketHandle s = platform::SocketAccept(listener.socket, nullptr);
    ASSERT_NE(s, platform::kInvalidSocket);
    ASSERT_TRUE(platform::SocketSetBlocking(listener.socket, false));
    // Clears the code first, so that the one found below can come only from the failed accept.
    platform::LastErrorSet(0);
    EXPECT_EQ(platform::SocketAccept(listener.socket, nullptr), platform::kInvalidSocket);
    EXPECT_EQ(platform::LastError(), platform::kSocketWouldBlock);  // not disturbed by the observer
    platform::SocketClose(s);

    // Taken out before the comparisons, so that later accepts and closes in this process are no
    // longer recorded.
    platform::SetSocketObservers(nullptr, nullptr);
    // The observer receives the listener and not the new socket, and is called for the failed
    // accept too; hence the same handle twice.
    EXPECT_EQ(acceptedOn, (std::vector<platform::SocketHandle>{listener.socket, listener.socket}));
    EXPECT_EQ(closing, std::vector<platform::SocketHandle>{s});
    EXPECT_EQ(closingWasOpen, std::vector<bool>{true});
    ::close(client);
}

class ResetPeer : public AcceptedPair {
protected:
    void SetUp() override {
        AcceptedPair::SetUp();
        CloseWithReset(client);
        client = -1;
        // The reset makes the server's end readable. Waiting for it ensures that even the first
        // send of a test meets a dead connection.
        ASSERT_TRUE(WaitReadable(server, 5000));
    }
};

// SIGPIPE keeps its default action in this process: a send that raised it
// would end the test binary.
TEST_F(ResetPeer, SendFailsWithAnErrorCodeNotASignal) {
    // Repeated because the error can change: the first send may report ECONNRESET and later ones
    // EPIPE, the case that raises SIGPIPE. Both must come out as the same code.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(platform::SocketSend(server, "abc", 3), -1);
        EXPECT_EQ(platform::LastError(), platform::kSocketConnectionReset);
    }
}

TEST_F(ResetPeer, SendFileFailsWithAnErrorCodeNotASignal) {
    int fd = TenByteFile();
    ASSERT_GE(fd, 0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(platform::SocketSendFile(server, fd, 0, 10), -1);
        EXPECT_EQ(platform::LastError(), platform::kSocketConnectionReset);
    }
    // sendfile has no flag like MSG_NOSIGNAL to keep the signal away. A SIGPIPE that was only
    // blocked would still be pending here and would strike once unblocked.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    close(fd);
}

// Offset 3 with length 4 sends "3456", offset 9 has just "9" left of the 100 bytes asked for, and
// offset 10 is the end of the file, which gives 0 and no error. The client therefore reads
// "34569".
TEST_F(AcceptedPair, SendFileSendsTheRequestedRange) {
    int fd = TenByteFile();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::SocketSendFile(server, fd, 3, 4), 4);
    EXPECT_EQ(platform::SocketSendFile(server, fd, 9, 100), 1);  // only what the file holds
    EXPECT_EQ(platform::SocketSendFile(server, fd, 10, 100), 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10);                        // the file offset is left alone
    // Ends the stream, without which ReceiveUntilClose would go on waiting for more.
    platform::SocketShutdownSend(server);
    EXPECT_EQ(ReceiveUntilClose(client), "34569");
    close(fd);
}

}  // namespace
