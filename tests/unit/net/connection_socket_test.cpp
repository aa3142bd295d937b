/*
 * These tests run a ConnectionSocket against a plain client socket over loopback and check what it
 * reads, sends, counts and reports. The fixture connects the client, accepts it into the
 * connection and sets the time-outs; a test then plays the client's part and looks at the results
 * together with lastError, the byte counters and tooSlow. Where both ends must be active at once,
 * a second thread takes one of them and is joined before its results are read. A derived fixture
 * adds a minimum transfer rate, so that a slow client can be told from a silent one.
 */
#include "net/connection_socket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_peer.h"
#include "platform/error_codes.h"

namespace {

class ConnectionSocketTest : public ::testing::Test {
protected:
    // One thread can connect first and accept afterwards, because the kernel completes the
    // handshake for a listening socket by itself. A derived fixture has to run this before it
    // touches the connection.
    void SetUp() override {
        ASSERT_NE(listener.socket, platform::kInvalidSocket);
        client = ConnectLoopback(listener.port);
        ASSERT_GE(client, 0);
        ASSERT_TRUE(connection.Accept(listener.socket, &peer));
        // Bounds every blocking call, so a faulty case cannot hang the run.
        connection.SetTimeouts(5000, 5000);
    }
    void TearDown() override {
        // A test that closes the client itself sets it to -1, so the descriptor is not closed a
        // second time here.
        if (client >= 0) ::close(client);
    }

    // The next line as text, or "<null>" when ReadLine failed.
    std::string NextLine(int size = 4096) {
        // At least one byte is allocated, so the pointer is usable even when size 0 is passed on.
        // The '#' filling makes the check for the NUL below meaningful, since a forgotten
        // terminator would show as '#'.
        std::string destination(static_cast<size_t>(size > 0 ? size : 1), '#');
        int length = -1;
        char* line = connection.ReadLine(destination.data(), size, &length);
        if (line == nullptr) return "<null>";
        EXPECT_EQ(line, destination.data());
        EXPECT_EQ(line[length], '\0');
        // The length comes from ReadLine and not from a search for the NUL, so a line with a NUL
        // inside is compared whole.
        return std::string(line, static_cast<size_t>(length));
    }

    // Sends the pieces one after another, 50 ms apart, on a thread of its own.
    std::thread SendLater(std::vector<std::string> pieces) {
        // The pieces are moved into the thread, but the client is reached through the fixture. The
        // caller must therefore join the thread before the test ends.
        return std::thread([this, pieces = std::move(pieces)] {
            for (const std::string& piece : pieces) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                SendText(client, piece);
            }
        });
    }

    LoopbackListener listener;
    int client = -1;
    uint32_t peer = 0;
    ConnectionSocket connection;
};

TEST_F(ConnectionSocketTest, AcceptStoresThePeerAndCloseReleasesEverything) {
    EXPECT_EQ(peer, platform::kLoopbackAddress);
    ASSERT_NE(connection.buffer, nullptr);
    // Both positions at the start of the buffer mean that nothing is waiting to be read.
    EXPECT_EQ(connection.readPos, connection.buffer);
    EXPECT_EQ(connection.dataEnd, connection.buffer);

    ASSERT_TRUE(SendText(client, "abc\n"));
    EXPECT_EQ(NextLine(), "abc");
    connection.Close();
    EXPECT_EQ(connection.socket, platform::kInvalidSocket);
    EXPECT_EQ(connection.buffer, nullptr);
    EXPECT_EQ(connection.readPos, nullptr);
    EXPECT_EQ(connection.dataEnd, nullptr);
    // The count includes the line end: "abc" and the LF make 4.
    EXPECT_EQ(connection.bytesReceived, 4);  // counters survive Close
    connection.Close();                      // harmless a second time
    // The client sees the end of the stream.
    char c;
    EXPECT_EQ(::recv(client, &c, 1, 0), 0);
    // Reading from a closed connection fails without touching freed memory.
    EXPECT_EQ(NextLine(), "<null>");
}

TEST(ConnectionSocketAccept, FailureLeavesNoSocketAndNoBuffer) {
    platform::SocketHandle notListening = platform::SocketCreateTcp();
    ASSERT_NE(notListening, platform::kInvalidSocket);
    ConnectionSocket connection;
    // A recognisable value, to show below that a failed Accept leaves the caller's variable alone.
    uint32_t peer = 12345;
    EXPECT_FALSE(connection.Accept(notListening, &peer));
    EXPECT_EQ(connection.lastError, platform::kSocketInvalidArgument);
    EXPECT_EQ(connection.socket, platform::kInvalidSocket);
    EXPECT_EQ(connection.buffer, nullptr);
    EXPECT_EQ(peer, 12345u);
    connection.Close();
    platform::SocketClose(notListening);

    // A non-blocking listener without a pending connection would block.
    LoopbackListener listener;
    ASSERT_TRUE(platform::SocketSetBlocking(listener.socket, false));
    // The peer address is optional; a null pointer is passed here where the caller does not want
    // it.
    EXPECT_FALSE(connection.Accept(listener.socket, nullptr));
    EXPECT_EQ(connection.lastError, platform::kSocketWouldBlock);
}

TEST_F(ConnectionSocketTest, LongLineIsCutAndItsRestReadAsTheNextLine) {
    ASSERT_TRUE(SendText(client, std::string(5000, 'a') + "\r\nnext\r\n"));
    // A destination of 4096 bytes holds 4095 characters and the NUL, so the 5000 characters come
    // as 4095 and then 905.
    EXPECT_EQ(NextLine(), std::string(4095, 'a'));
    EXPECT_EQ(NextLine(), std::string(905, 'a'));
    EXPECT_EQ(NextLine(), "next");
}

// A line end right behind a line that fills the destination belongs to
// that line; left in the stream it would read as an empty line next.
TEST_F(ConnectionSocketTest, LineEndRightAfterAFullDestinationBelongsToTheLine) {
    // The lines fill the destination in different ways. 4095 characters leave no room for CR or
    // LF, while 4094 leave room for the CR only. The short lines repeat this for a destination of
    // 8: seven digits fill it, and six digits and the CR do so as well.
    ASSERT_TRUE(SendText(client, std::string(4095, 'b') + "\r\n" + std::string(4095, 'c') + "\n" +
                                     std::string(4094, 'd') + "\r\n" + "1234567\r\n123456\r\nz\n"));
    EXPECT_EQ(NextLine(), std::string(4095, 'b'));
    EXPECT_EQ(NextLine(), std::string(4095, 'c'));
    EXPECT_EQ(NextLine(), std::string(4094, 'd'));
    EXPECT_EQ(NextLine(8), "1234567");
    EXPECT_EQ(NextLine(8), "123456");
    EXPECT_EQ(NextLine(8), "z");
}

TEST_F(ConnectionSocketTest, LineEndAfterAFullDestinationMayComeInALaterReceive) {
    // The CR LF, or the LF behind a CR, arrives only after the line filled
    // the destination and the buffer was used up.
    ASSERT_TRUE(SendText(client, "1234567"));
    // The LF that opens the second piece completes the end of "1234567". Then "abcdef" and its CR
    // make 7 bytes, which fills the destination again, and the LF that belongs to them opens the
    // third piece.
    std::thread later = SendLater({"\r", "\nabcdef\r", "\nnext\n"});
    EXPECT_EQ(NextLine(8), "1234567");
    EXPECT_EQ(NextLine(8), "abcdef");
    EXPECT_EQ(NextLine(8), "next");
    later.join();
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
    // All cases travel as one stream, so a line end of which too much or too little is consumed
    // also spoils the case after it.
    std::string stream;
    for (const Case& c : cases) stream += c.sent;
    ASSERT_TRUE(SendText(client, stream));
    for (const Case& c : cases) EXPECT_EQ(NextLine(), c.line) << c.sent;
}

TEST_F(ConnectionSocketTest, LineArrivingInPiecesIsJoinedAcrossReceives) {
    ASSERT_TRUE(SendText(client, "hel"));
    // The first line is split in its text and again between CR and LF, so neither the text nor the
    // pair may depend on a single receive.
    std::thread later = SendLater({"lo\r", "\nworld\n"});
    EXPECT_EQ(NextLine(), "hello");
    EXPECT_EQ(NextLine(), "world");
    later.join();
    // "hello" with CR LF is 7 bytes and "world" with LF is 6; line ends count as received although
    // they are not returned.
    EXPECT_EQ(connection.bytesReceived, 13);
}

TEST_F(ConnectionSocketTest, LineWithoutEndBeforeCloseIsReturned) {
    ASSERT_TRUE(SendText(client, "GET /x"));
    ::shutdown(client, SHUT_WR);
    EXPECT_EQ(NextLine(), "GET /x");
    EXPECT_EQ(NextLine(), "<null>");
    // An orderly end of the stream also gives a null line, and only lastError being 0 tells it
    // from a failure.
    EXPECT_EQ(connection.lastError, 0);
}

TEST_F(ConnectionSocketTest, SilentClientTimesOutWith10060) {
    // Replaces the 5 seconds of the fixture, so the silent wait is short.
    connection.SetTimeouts(200, 200);
    EXPECT_EQ(NextLine(), "<null>");
    EXPECT_EQ(connection.lastError, platform::kSocketTimedOut);
    EXPECT_EQ(connection.bytesReceived, 0);
}

TEST_F(ConnectionSocketTest, DestinationTooSmallFailsWithoutConsuming) {
    ASSERT_TRUE(SendText(client, "ab\n"));
    // Size 1 has room for the NUL alone and size 0 not even for that. Both calls must leave the
    // stream as it was, so the last call still finds "ab".
    EXPECT_EQ(NextLine(1), "<null>");
    EXPECT_EQ(NextLine(0), "<null>");
    EXPECT_EQ(NextLine(), "ab");
}

TEST_F(ConnectionSocketTest, SendAllReturnsWhatWasAcceptedBeforeAReset) {
    // Far more than the socket buffers of both ends hold, so the send blocks
    // until the client resets.
    const std::string block(32 << 20, 'x');
    int result = 0;
    // The send runs on its own thread because it blocks once the buffers are full, and this thread
    // has to go on as the client. The result may be read only after the join.
    std::thread sender([&] { result = connection.SendAll(block.data(), static_cast<int>(block.size())); });
    std::string head;
    // Having received 10000 bytes proves that the send is under way before the reset, so the case
    // cannot turn into a send that fails from the start.
    while (head.size() < 10000) {
        char chunk[4096];
        ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        ASSERT_GT(n, 0);
        head.append(chunk, static_cast<size_t>(n));
    }
    CloseWithReset(client);
    client = -1;
    sender.join();
    // What the client read must have been accepted by the socket first, so the result is at least
    // that much. Bytes accepted but lost in the reset are counted too, hence no exact number.
    EXPECT_GE(result, static_cast<int>(head.size()));
    EXPECT_LT(result, static_cast<int>(block.size()));
    EXPECT_EQ(connection.bytesSent, result);
    EXPECT_EQ(connection.lastError, platform::kSocketConnectionReset);
}

TEST_F(ConnectionSocketTest, SendAllAfterAResetSendsNothing) {
    CloseWithReset(client);
    client = -1;
    // The reset makes the socket readable. Without this wait the send could come before the reset
    // and be accepted by the kernel.
    ASSERT_TRUE(WaitReadable(connection.socket, 5000));
    // Nothing was accepted, so the result is -1 and not a count as after a partly sent block.
    EXPECT_EQ(connection.SendAll("hello", 5), -1);
    EXPECT_EQ(connection.lastError, platform::kSocketConnectionReset);
    EXPECT_EQ(connection.bytesSent, 0);
}

TEST_F(ConnectionSocketTest, SendAllDeliversTheBlockAndIgnoresEmptyOnes) {
    // Zero and negative lengths return 0 and leave the counter alone, so bytesSent below is 5 for
    // "hello" only.
    EXPECT_EQ(connection.SendAll("", 0), 0);
    EXPECT_EQ(connection.SendAll("abc", -5), 0);
    EXPECT_EQ(connection.SendAll("hello", 5), 5);
    EXPECT_EQ(connection.bytesSent, 5);
    connection.Close();
    EXPECT_EQ(ReceiveUntilClose(client), "hello");
}

TEST_F(ConnectionSocketTest, CloseGracefullyHalfClosesAndCountsTheDrainedBytes) {
    // The head is 20 bytes with its line ends and the body 10000, so 10020 bytes must be counted
    // in the end. ReadLine returns only the first line; what it leaves is counted by the time
    // CloseGracefully is done, whether it was already in the buffer or not.
    const std::string request = "POST /x HTTP/1.0\r\n\r\n" + std::string(10000, 'd');
    ASSERT_TRUE(SendText(client, request));
    ::shutdown(client, SHUT_WR);
    EXPECT_EQ(NextLine(), "POST /x HTTP/1.0");
    ASSERT_EQ(connection.SendAll("bye", 3), 3);
    connection.CloseGracefully();
    EXPECT_EQ(connection.bytesReceived, static_cast<int>(request.size()));
    EXPECT_EQ(connection.socket, platform::kInvalidSocket);
    EXPECT_EQ(connection.buffer, nullptr);
    // The reply still arrives whole, followed by the end of the stream, although the request was
    // never read to its end by the test.
    EXPECT_EQ(ReceiveUntilClose(client), "bye");
}

TEST_F(ConnectionSocketTest, CloseGracefullyStopsDrainingAtTheReceiveTimeOut) {
    connection.SetTimeouts(200, 200);
    ASSERT_TRUE(SendText(client, "still talking"));
    connection.CloseGracefully();  // the client never closes its side
    EXPECT_EQ(connection.lastError, platform::kSocketTimedOut);
    // The 13 bytes of "still talking" are counted although the drain ended in a time-out.
    EXPECT_EQ(connection.bytesReceived, 13);
    EXPECT_EQ(connection.socket, platform::kInvalidSocket);
    EXPECT_EQ(ReceiveUntilClose(client), "");  // end of stream, nothing sent
}

TEST_F(ConnectionSocketTest, CloseGracefullyEndsAClientThatKeepsSending) {
    connection.SetTimeouts(400, 400);
    std::atomic<bool> stop{false};
    // Each piece arrives well within the receive time-out, so only the
    // overall bound can end the drain.
    std::thread talker([&] {
        // Up to 200 pieces at 50 ms would keep the client sending for about 10 seconds, far beyond
        // the 3 seconds allowed below.
        for (int i = 0; i < 200 && !stop; ++i) {
            if (!SendText(client, "x")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    connection.CloseGracefully();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Set before the join, as the talker would otherwise run on until its sends fail or its pieces
    // are used up.
    stop = true;
    talker.join();
    EXPECT_EQ(connection.socket, platform::kInvalidSocket);
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    EXPECT_GT(connection.bytesReceived, 0);
}

// One send time-out in all for a client that has stopped reading: the
// short send that the time-out leaves is the end, not a reason to wait again.
TEST_F(ConnectionSocketTest, SendAllToAClientThatStoppedReadingWaitsOneTimeOut) {
    connection.SetTimeouts(1000, 1000);
    // 64 MB is meant to exceed what both socket buffers take, so part of the block is accepted and
    // the rest has to wait.
    const std::string block(64 << 20, 'b');
    const auto start = std::chrono::steady_clock::now();
    const int sent = connection.SendAll(block.data(), static_cast<int>(block.size()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int>(block.size()));
    EXPECT_EQ(connection.bytesSent, sent);
    EXPECT_EQ(connection.lastError, platform::kSocketTimedOut);
    // One time-out is 1000 ms and a second wait would bring the total to 2000 ms, so 1800 ms
    // separates the two.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1800));
}

}  // namespace

namespace {

// The minimum rate, with a short window: 400 ms of waiting must move
// 20000 bytes (50000 bytes a second).
constexpr int kWindowMs = 400;
constexpr int kBytesPerSecond = 50000;

// An open file of size zero bytes that is already unlinked; -1 on failure.
int UnlinkedFileOfZeros(off_t size) {
    char name[] = "/tmp/korvane-rate-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return -1;
    // The open descriptor keeps the file alive without its name, so closing it is all the cleaning
    // up there is, even when a test fails.
    unlink(name);
    // Extending an empty file this way gives bytes that read as zero, without writing them.
    if (ftruncate(fd, size) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The connected pair with a minimum rate on the server's side. The plain time-out of 2000 ms is
// much longer than the window of 400 ms, so with a client that keeps moving a little, the rate has
// to be what ends the transfer.
class MinimumRate : public ConnectionSocketTest {
protected:
    void SetUp() override {
        ConnectionSocketTest::SetUp();
        connection.SetTimeouts(2000, 2000);
        connection.SetMinimumRate(kWindowMs, kBytesPerSecond);
    }
};

TEST_F(MinimumRate, ResponseToAClientReadingBelowTheRateEnds) {
    // A small receive buffer keeps the kernel from taking in much of the block at once, which
    // would hide how slowly the client reads.
    ShrinkReceiveBuffer(client);
    std::atomic<bool> stop{false};
    // 1000 bytes every 50 ms are about 8000 in a window of 400 ms, well short of the 20000
    // required.
    std::thread reader([&] { ReadAtPace(client, 1000, 50, stop); });  // about 20000 bytes a second
    const std::string block(16 << 20, 's');
    const int sent = connection.SendAll(block.data(), static_cast<int>(block.size()));
    stop = true;
    reader.join();
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int>(block.size()));
    // A client below the rate is reported with the same error as a silent one; tooSlow is what
    // tells them apart.
    EXPECT_EQ(connection.lastError, platform::kSocketTimedOut);
    EXPECT_TRUE(connection.tooSlow);
}

TEST_F(MinimumRate, ResponseToAClientReadingAboveTheRateIsSentWhole) {
    std::atomic<bool> stop{false};
    size_t read = 0;
    std::thread reader([&] { read = ReadAtPace(client, 65536, 2, stop); });  // many MB a second
    const std::string block(1 << 20, 'f');
    // Many small sends, as a program's output is relayed, and one block.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(connection.SendAll(block.data(), 4096), 4096) << i;
    EXPECT_EQ(connection.SendAll(block.data(), static_cast<int>(block.size())), static_cast<int>(block.size()));
    // Closing gives the reader its end of stream. It has to come before the join, and the number
    // of bytes read is valid only after it.
    connection.Close();
    reader.join();
    // One block of 1048576 bytes and 64 sends of 4096 make 1310720.
    EXPECT_EQ(read, block.size() + 64 * 4096);
    EXPECT_FALSE(connection.tooSlow);
}

TEST_F(MinimumRate, FileToAClientReadingBelowTheRateEnds) {
    const int fd = UnlinkedFileOfZeros(16 << 20);
    ASSERT_GE(fd, 0);
    ShrinkReceiveBuffer(client);
    std::atomic<bool> stop{false};
    std::thread reader([&] { ReadAtPace(client, 1000, 50, stop); });
    int64_t sent = 0;
    // SendFile returns false for a transfer cut short, and still reports through its last argument
    // how much was sent.
    EXPECT_FALSE(connection.SendFile(fd, 0, 16 << 20, sent));
    stop = true;
    reader.join();
    close(fd);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, 16 << 20);
    EXPECT_EQ(connection.bytesSent, sent);
    EXPECT_EQ(connection.lastError, platform::kSocketTimedOut);
    EXPECT_TRUE(connection.tooSlow);
}

TEST_F(MinimumRate, FileToAClientReadingAboveTheRateIsSentWhole) {
    const int fd = UnlinkedFileOfZeros(1 << 20);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    size_t read = 0;
    std::thread reader([&] { read = ReadAtPace(client, 65536, 2, stop); });
    int64_t sent = 0;
    EXPECT_TRUE(connection.SendFile(fd, 0, 1 << 20, sent));
    connection.Close();
    reader.join();
    // The descriptor stays with the caller: SendFile is given it for the transfer, and the test
    // closes it.
    close(fd);
    EXPECT_EQ(sent, 1 << 20);
    EXPECT_EQ(read, size_t{1} << 20);
    EXPECT_FALSE(connection.tooSlow);
}

// A body: a receive at a time, as the gateways read one.
int64_t ReceiveBody(ConnectionSocket& connection, int64_t length) {
    int64_t got = 0;
    char piece[4096];
    while (got < length) {
        // Each call asks for a full piece and not for what is left of length, so the total can
        // exceed length if the client sends more than the body.
        const int n = connection.Receive(piece, sizeof piece);
        // Zero and negative results both end the body, so a caller sees a failure as a total below
        // length and has to look at lastError for the reason.
        if (n <= 0) break;
        got += n;
    }
    return got;
}

TEST_F(MinimumRate, BodyArrivingBelowTheRateEndsAsAFailedReceive) {
    // The receive tests ask for pacing explicitly, after the fixture has set the rate and before
    // the first Receive.
    connection.PaceReceives();
    std::atomic<bool> stop{false};
    std::thread talker([&] {
        for (int i = 0; i < 200 && !stop; ++i) {  // 2000 bytes a second, for up to 10 s
            if (!SendText(client, std::string(100, 'b'))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // At 2000 bytes a second the client brings about 800 bytes in a window of 400 ms, against the
    // 20000 required, and would need 10 seconds for this body.
    const int64_t got = ReceiveBody(connection, 20000);
    stop = true;
    talker.join();
    EXPECT_LT(got, 20000);
    EXPECT_EQ(connection.lastError, platform::kSocketTimedOut);
    EXPECT_TRUE(connection.tooSlow);
    // Once it has run out, every further receive fails at once.
    char byte;
    EXPECT_EQ(connection.Receive(&byte, 1), -1);
}

TEST_F(MinimumRate, BodyArrivingAboveTheRateIsReceivedWhole) {
    connection.PaceReceives();
    const int64_t length = 400000;
    std::thread talker([&] {
        // 50 pieces of 8000 bytes, 20 ms apart: about 160000 bytes in each window, eight times
        // what is required.
        for (int64_t sent = 0; sent < length; sent += 8000) {  // 400000 bytes a second
            if (!SendText(client, std::string(8000, 'b'))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_EQ(ReceiveBody(connection, length), length);
    talker.join();
    EXPECT_FALSE(connection.tooSlow);
}

TEST_F(MinimumRate, StalledClientIsATimeOutNotTooSlow) {
    // The time-out of 300 ms is shorter than the window of 400 ms, so a client that sends nothing
    // meets the time-out first and is not called too slow.
    connection.SetTimeouts(300, 300);
    connection.PaceReceives();
    char byte;
    EXPECT_EQ(connection.Receive(&byte, 1), -1);
    EXPECT_EQ(connection.lastError, platform::kSocketTimedOut);
    EXPECT_FALSE(connection.tooSlow);
}

TEST_F(ConnectionSocketTest, HeadBoundHoldsInAllHoweverTheBytesTrickle) {
    connection.SetTimeouts(400, 400);
    // From here the 400 ms hold for the receives together. Single bytes 50 ms apart would never
    // exceed a limit that began again with each receive.
    connection.BoundReceivesInAll();
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread talker([&] {
        for (int i = 0; i < 100 && !stop; ++i) {  // 5 s in all
            if (!SendText(client, "x")) break;
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    char line[64];
    // Starts with a value other than the expected one, so the check below proves that ReadLine set
    // it.
    LineEnd end = LineEnd::Newline;
    int length = 0;
    // The bytes that came before the limit are still returned as a line, so a caller that passes
    // this argument must look at it and not only at the pointer. About 8 bytes fit into 400 ms, so
    // the line of 64 cannot fill up first.
    ASSERT_NE(connection.ReadLine(line, sizeof line, &length, &end), nullptr);
    stop = true;
    talker.join();
    EXPECT_EQ(end, LineEnd::Failed);
    EXPECT_EQ(connection.lastError, platform::kSocketTimedOut);
    // The talker was stopped before its 5 seconds were over, so the limit ended the read and not
    // the client.
    EXPECT_LT(sent.load(), 100);
    EXPECT_EQ(length, static_cast<int>(connection.bytesReceived));
    EXPECT_FALSE(connection.tooSlow);
}

TEST_F(ConnectionSocketTest, ReadLineTellsHowEachLineEnded) {
    ASSERT_TRUE(SendText(client, "one\r\n" + std::string(10, 'l') + "\r\ntail"));
    ::shutdown(client, SHUT_WR);
    struct Expected {
        int size;
        std::string line;
        LineEnd end;
    };
    // The ten letters with a destination of 8 come as seven, marked Cut, and then three that end
    // with the line end. "tail" has no line end and is closed by the client's shutdown.
    for (const Expected& e : {Expected{64, "one", LineEnd::Newline}, Expected{8, "lllllll", LineEnd::Cut},
                              Expected{64, "lll", LineEnd::Newline}, Expected{64, "tail", LineEnd::Closed}}) {
        std::string destination(static_cast<size_t>(e.size), '#');
        int length = 0;
        // Failed is expected in none of the cases, so a value that ReadLine did not set would be
        // noticed.
        LineEnd end = LineEnd::Failed;
        ASSERT_NE(connection.ReadLine(destination.data(), e.size, &length, &end), nullptr) << e.line;
        EXPECT_EQ(std::string(destination.data(), static_cast<size_t>(length)), e.line);
        EXPECT_EQ(end, e.end) << e.line;
    }
}

}  // namespace
