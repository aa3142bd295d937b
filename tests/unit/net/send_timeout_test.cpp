// No send waits in the system; the wait for room is bounded by the send
// time-out: after small sends that never waited, for a block that fills
// the socket, for a held block, and for the zero-copy file send.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "net/connection_socket.h"
#include "platform/error_codes.h"
#include "platform/socket.h"
#include "support/loopback_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

class SendTimeout : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(listener.socket, platform::kInvalidSocket);
        client = ConnectLoopback(listener.port);  // never reads
        ASSERT_GE(client, 0);
        ASSERT_TRUE(connection.Accept(listener.socket, nullptr, true));
        connection.SetTimeouts(5000, 300);
    }
    void TearDown() override {
        if (client >= 0) ::close(client);
    }
    LoopbackListener listener;
    ConnectionSocket connection;
    int client = -1;
};

TEST_F(SendTimeout, SmallSendsFirstThenABlockThatFillsTheSocket) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(connection.SendAll("small", 5), 5);
    ASSERT_EQ(connection.SendAllHeld("held", 4), 4);
    const std::string block(64 << 20, 'b');
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "plain");
        const auto start = Clock::now();
        const int sent = held ? connection.SendAllHeld(block.data(), static_cast<int>(block.size()))
                              : connection.SendAll(block.data(), static_cast<int>(block.size()));
        const auto elapsed = Clock::now() - start;
        EXPECT_LT(sent, static_cast<int>(block.size()));
        EXPECT_EQ(connection.lastError, platform::kSocketTimedOut);
        // Bounded by the send time-out, not waiting for the client for ever.
        EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    }
}

TEST_F(SendTimeout, TheZeroCopySendIsBounded) {
    char name[] = "/tmp/korvane-send-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    unlink(name);
    const std::string content(32 << 20, 'f');
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    const auto start = Clock::now();
    int64_t total = 0;
    EXPECT_FALSE(connection.SendFile(fd, 0, static_cast<int64_t>(content.size()), total));
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(connection.lastError, platform::kSocketTimedOut);
    EXPECT_LT(total, static_cast<int64_t>(content.size()));
    EXPECT_EQ(connection.bytesSent, total);
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    close(fd);
}

}  // namespace
