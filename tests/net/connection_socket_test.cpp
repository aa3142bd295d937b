/*
 * Drives ConnectionSocket over real loopback TCP: the fixture accepts one client, and a test then
 * writes, half-closes or resets through the raw client descriptor while it calls ReadLine,
 * SendAll, Close or CloseGracefully on the accepted end. Results are checked against the return
 * values and the public state lastError, bytesReceived, bytesSent, socket and buffer. One thread
 * can connect and then accept, because the kernel completes the handshake from the listen backlog.
 * A second thread appears only where one end must act while the other is blocked.
 */
#include "net/connection_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "loopback_peer.h"
#include "platform/error_codes.h"

namespace {

class ConnectionSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(listener.socket, INVALID_SOCKET);
        client = ConnectLoopback(listener.port);
        ASSERT_GE(client, 0);
        ASSERT_TRUE(connection.Accept(listener.socket, &peer));
        // Bounds every blocking call, so a faulty case cannot hang the run.
        connection.SetTimeouts(5000, 5000);
    }
    // A test that closes the client itself sets it to -1, otherwise this would close a descriptor
    // number that may already belong to something else.
    void TearDown() override {
        if (client >= 0) ::close(client);
    }

    // The next line as text, or "<null>" when ReadLine failed.
    std::string NextLine(int size = 4096) {
        // A size of 0 or less still gets one real byte, so data() is a valid pointer while
        // ReadLine receives the unchanged size.
        std::string destination(static_cast<size_t>(size > 0 ? size : 1), '#');
        int length = -1;
        char* line = connection.ReadLine(destination.data(), size, &length);
        if (line == nullptr) return "<null>";
        EXPECT_EQ(line, destination.data());
        // The length excludes the terminator. Building the string from it, not from the NUL, keeps
        // NUL bytes inside a line.
        EXPECT_EQ(line[length], '\0');
        return std::string(line, static_cast<size_t>(length));
    }

    LoopbackListener listener;
    int client = -1;
    uint32_t peer = 0;
    ConnectionSocket connection;
};

TEST_F(ConnectionSocketTest, AcceptStoresThePeerAndCloseReleasesEverything) {
    EXPECT_EQ(peer, platform::kLoopbackAddress);
    ASSERT_NE(connection.buffer, nullptr);
    EXPECT_EQ(connection.readPos, connection.buffer);
    EXPECT_EQ(connection.dataEnd, connection.buffer);

    ASSERT_TRUE(SendText(client, "abc\n"));
    EXPECT_EQ(NextLine(), "abc");
    connection.Close();
    EXPECT_EQ(connection.socket, INVALID_SOCKET);
    EXPECT_EQ(connection.buffer, nullptr);
    EXPECT_EQ(connection.readPos, nullptr);
    EXPECT_EQ(connection.dataEnd, nullptr);
    // The line end counts too: "abc\n" is 4 bytes.
    EXPECT_EQ(connection.bytesReceived, 4);  // counters survive Close
    connection.Close();                      // harmless a second time
    // The client sees the end of the stream.
    char c;
    // A result of 0 means an orderly close. It relies on the line having been read first, as
    // closing with unread data can send a reset, which would give -1.
    EXPECT_EQ(::recv(client, &c, 1, 0), 0);
    // Reading from a closed connection fails without touching freed memory.
    EXPECT_EQ(NextLine(), "<null>");
}

TEST(ConnectionSocketAccept, FailureLeavesNoSocketAndNoBuffer) {
    SOCKET notListening = platform::SocketCreateTcp();
    ASSERT_NE(notListening, INVALID_SOCKET);
    ConnectionSocket connection;
    uint32_t peer = 12345;
    EXPECT_FALSE(connection.Accept(notListening, &peer));
    EXPECT_EQ(connection.lastError, WSAEINVAL);
    EXPECT_EQ(connection.socket, INVALID_SOCKET);
    EXPECT_EQ(connection.buffer, nullptr);
    // The caller's peer value is left alone when Accept fails.
    EXPECT_EQ(peer, 12345u);
    connection.Close();
    platform::SocketClose(notListening);

    // A non-blocking listener without a pending connection would block.
    LoopbackListener listener;
    ASSERT_TRUE(platform::SocketSetBlocking(listener.socket, false));
    EXPECT_FALSE(connection.Accept(listener.socket, nullptr));
    EXPECT_EQ(connection.lastError, WSAEWOULDBLOCK);
}

TEST_F(ConnectionSocketTest, LongLineIsCutAndItsRestReadAsTheNextLine) {
    ASSERT_TRUE(SendText(client, std::string(5000, 'a') + "\r\nnext\r\n"));
    // A size of 4096 leaves 4095 characters beside the terminator, so 5000 - 4095 = 905 remain for
    // the next call.
    EXPECT_EQ(NextLine(), std::string(4095, 'a'));
    EXPECT_EQ(NextLine(), std::string(905, 'a'));
    EXPECT_EQ(NextLine(), "next");
}

TEST_F(ConnectionSocketTest, LineOfExactlySizeMinusOneIsWholeThenAnEmptyLine) {
    ASSERT_TRUE(SendText(client, std::string(4095, 'b') + "\r\n1234567\r\nz\n"));
    EXPECT_EQ(NextLine(), std::string(4095, 'b'));
    // The 4095 characters filled the destination before the CR LF was reached, so the line end is
    // still unread and counts as an empty line. The same happens below with 7 characters in a size
    // of 8.
    EXPECT_EQ(NextLine(), "");
    EXPECT_EQ(NextLine(8), "1234567");
    EXPECT_EQ(NextLine(8), "");
    EXPECT_EQ(NextLine(8), "z");
}

TEST_F(ConnectionSocketTest, LineEndings) {
    using namespace std::string_literals;
    struct Case {
        std::string sent;
        std::string line;
    };
    const Case cases[] = {
        {"text\r\n", "text"},
        {"text\n", "text"},
        {"text\r\r\n", "text\r"},  // only the last CR before the LF goes
        {"\r\n", ""},
        {"\n", ""},
        {"a\rb\n", "a\rb"},
        {"x\0y\r\n"s, "x\0y"s},  // bytes are copied as they are, NUL included
    };
    // All cases share one stream, so a line end consumed short or long would also shift the lines
    // after it.
    std::string stream;
    for (const Case& c : cases) stream += c.sent;
    ASSERT_TRUE(SendText(client, stream));
    for (const Case& c : cases) EXPECT_EQ(NextLine(), c.line) << c.sent;
}

TEST_F(ConnectionSocketTest, LineArrivingInPiecesIsJoinedAcrossReceives) {
    ASSERT_TRUE(SendText(client, "hel"));
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The CR and its LF are sent apart, so the CR must still be dropped when the LF comes with
        // a later receive.
        SendText(client, "lo\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SendText(client, "\nworld\n");
    });
    EXPECT_EQ(NextLine(), "hello");
    EXPECT_EQ(NextLine(), "world");
    later.join();
    // 3 + 3 + 7 bytes, line ends included.
    EXPECT_EQ(connection.bytesReceived, 13);
}

TEST_F(ConnectionSocketTest, LineWithoutEndBeforeCloseIsReturned) {
    ASSERT_TRUE(SendText(client, "GET /x"));
    ::shutdown(client, SHUT_WR);
    EXPECT_EQ(NextLine(), "GET /x");
    EXPECT_EQ(NextLine(), "<null>");
    // A lastError of 0 tells the end of the stream from a failed receive, since ReadLine returns
    // null for both.
    EXPECT_EQ(connection.lastError, 0);
}

TEST_F(ConnectionSocketTest, SilentClientTimesOutWith10060) {
    connection.SetTimeouts(200, 200);
    EXPECT_EQ(NextLine(), "<null>");
    EXPECT_EQ(connection.lastError, WSAETIMEDOUT);
    EXPECT_EQ(connection.bytesReceived, 0);
}

TEST_F(ConnectionSocketTest, DestinationTooSmallFailsWithoutConsuming) {
    ASSERT_TRUE(SendText(client, "ab\n"));
    // Size 1 has room only for the terminator. The full read at the end shows that neither failed
    // call took bytes from the stream.
    EXPECT_EQ(NextLine(1), "<null>");
    EXPECT_EQ(NextLine(0), "<null>");
    EXPECT_EQ(NextLine(), "ab");
}

TEST_F(ConnectionSocketTest, SendAllReturnsWhatWasAcceptedBeforeAReset) {
    // Far more than the socket buffers of both ends hold, so the send blocks
    // until the client resets.
    const std::string block(32 << 20, 'x');
    int result = 0;
    std::thread sender([&] { result = connection.SendAll(block.data(), static_cast<int>(block.size())); });
    std::string head;
    while (head.size() < 10000) {
        char chunk[4096];
        ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        ASSERT_GT(n, 0);
        head.append(chunk, static_cast<size_t>(n));
    }
    CloseWithReset(client);
    client = -1;
    // The join must come before result is read, as the sender thread writes it without a lock.
    sender.join();
    // Bytes the client has read must have been accepted, so a partly sent block reports its count
    // and not -1.
    EXPECT_GE(result, static_cast<int>(head.size()));
    EXPECT_LT(result, static_cast<int>(block.size()));
    EXPECT_EQ(connection.bytesSent, result);
    EXPECT_EQ(connection.lastError, WSAECONNRESET);
}

TEST_F(ConnectionSocketTest, SendAllAfterAResetSendsNothing) {
    CloseWithReset(client);
    client = -1;
    // Without this wait the send could run before the reset arrives, and the kernel would accept
    // the 5 bytes.
    ASSERT_TRUE(WaitReadable(connection.socket, 5000));
    EXPECT_EQ(connection.SendAll("hello", 5), -1);
    EXPECT_EQ(connection.lastError, WSAECONNRESET);
    EXPECT_EQ(connection.bytesSent, 0);
}

TEST_F(ConnectionSocketTest, SendAllDeliversTheBlockAndIgnoresEmptyOnes) {
    EXPECT_EQ(connection.SendAll("", 0), 0);
    // A negative length counts as nothing to send: 0, not an error.
    EXPECT_EQ(connection.SendAll("abc", -5), 0);
    EXPECT_EQ(connection.SendAll("hello", 5), 5);
    EXPECT_EQ(connection.bytesSent, 5);
    connection.Close();
    EXPECT_EQ(ReceiveUntilClose(client), "hello");
}

TEST_F(ConnectionSocketTest, CloseGracefullyHalfClosesAndCountsTheDrainedBytes) {
    const std::string request = "POST /x HTTP/1.0\r\n\r\n" + std::string(10000, 'd');
    ASSERT_TRUE(SendText(client, request));
    ::shutdown(client, SHUT_WR);
    EXPECT_EQ(NextLine(), "POST /x HTTP/1.0");
    ASSERT_EQ(connection.SendAll("bye", 3), 3);
    connection.CloseGracefully();
    // ReadLine returned only the first line; the total of 20 + 10000 bytes is reached because the
    // drain counts what it discards.
    EXPECT_EQ(connection.bytesReceived, static_cast<int>(request.size()));
    EXPECT_EQ(connection.socket, INVALID_SOCKET);
    EXPECT_EQ(connection.buffer, nullptr);
    EXPECT_EQ(ReceiveUntilClose(client), "bye");
}

TEST_F(ConnectionSocketTest, CloseGracefullyStopsDrainingAtTheReceiveTimeOut) {
    connection.SetTimeouts(200, 200);
    ASSERT_TRUE(SendText(client, "still talking"));
    connection.CloseGracefully();  // the client never closes its side
    EXPECT_EQ(connection.lastError, WSAETIMEDOUT);
    // The 13 bytes are drained first; the time-out comes from the wait for more.
    EXPECT_EQ(connection.bytesReceived, 13);
    EXPECT_EQ(connection.socket, INVALID_SOCKET);
    EXPECT_EQ(ReceiveUntilClose(client), "");  // end of stream, nothing sent
}

TEST_F(ConnectionSocketTest, CloseGracefullyEndsAClientThatKeepsSending) {
    connection.SetTimeouts(400, 400);
    std::atomic<bool> stop{false};
    // Each piece arrives well within the receive time-out, so only the
    // overall bound can end the drain.
    std::thread talker([&] {
        // 200 rounds of 50 ms last about 10 seconds, so a drain without an overall bound would
        // exceed the 3 seconds allowed below.
        for (int i = 0; i < 200 && !stop; ++i) {
            if (!SendText(client, "x")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    connection.CloseGracefully();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    stop = true;
    talker.join();
    EXPECT_EQ(connection.socket, INVALID_SOCKET);
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    EXPECT_GT(connection.bytesReceived, 0);
}

// One send time-out in all for a client that has stopped reading: the
// short send that the time-out leaves is the end, not a reason to wait again.
TEST_F(ConnectionSocketTest, SendAllToAClientThatStoppedReadingWaitsOneTimeOut) {
    connection.SetTimeouts(1000, 1000);
    const std::string block(64 << 20, 'b');
    const auto start = std::chrono::steady_clock::now();
    const int sent = connection.SendAll(block.data(), static_cast<int>(block.size()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int>(block.size()));
    EXPECT_EQ(connection.bytesSent, sent);
    EXPECT_EQ(connection.lastError, WSAETIMEDOUT);
    // Two waits of 1000 ms would take at least 2000, so 1800 leaves room for a slow machine yet
    // still catches a second wait.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1800));
}

}  // namespace
