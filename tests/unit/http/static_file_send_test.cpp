// The static-file responder sending to clients that read slowly or not at
// all, over real TCP: one send time-out in all ends a stalled transfer, and
// a client must keep taking the body at the minimum rate.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/error_codes.h"
#include "support/connection_fixture.h"
#include "support/text_search.h"

namespace {

using Clock = std::chrono::steady_clock;

// An unlinked-on-destruction file of size bytes.
class BigFile {
public:
    explicit BigFile(size_t size) {
        char name[] = "/tmp/korvane-static-XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        const std::string block(1 << 20, 'f');
        for (size_t written = 0; fd >= 0 && written < size;) {
            const size_t piece = std::min(block.size(), size - written);
            if (write(fd, block.data(), piece) != static_cast<ssize_t>(piece)) break;
            written += piece;
        }
        if (fd >= 0) close(fd);
    }
    ~BigFile() { unlink(path.c_str()); }
    std::string path;
};

class StaticFileSend : public AcceptedConnection {
protected:
    void SetUp() override {
        AcceptedConnection::SetUp();
        connection.method = "GET";
    }
    int Count(const std::string& text) { return CountOf(sink.Text(), text); }
};

TEST_F(StaticFileSend, ClientThatStopsReadingCostsOneSendTimeOut) {
    ShrinkReceiveBuffer(client);
    BigFile file(32 << 20);
    connection.targetPath = file.path;
    connection.SetTimeouts(5000, 1000);
    const auto start = Clock::now();
    connection.SendStaticFile();
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(connection.status, 200);
    EXPECT_FALSE(connection.completed);
    EXPECT_EQ(connection.lastError, platform::kSocketTimedOut);
    EXPECT_LT(connection.bytesSent, 32 << 20);
    EXPECT_EQ(Count("Winsock send error : 10060."), 1) << sink.Text();
    // One time-out, not one per piece or per wait inside a piece.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1800));
}

// 20000 bytes in every 400 ms of waiting: a client reading 1000 bytes every
// 50 ms is too slow, one reading as fast as it can is not.
TEST_F(StaticFileSend, ClientBelowTheMinimumRateIsEndedAndToldOfOnce) {
    ShrinkReceiveBuffer(client);
    BigFile file(16 << 20);
    connection.targetPath = file.path;
    connection.SetMinimumRate(400, 50000);
    std::atomic<bool> stop{false};
    size_t read = 0;
    std::thread reader([&] { read = ReadAtPace(client, 1000, 50, stop); });
    connection.SendStaticFile();
    stop = true;
    reader.join();
    EXPECT_EQ(connection.status, 200);
    EXPECT_FALSE(connection.completed);
    EXPECT_TRUE(connection.tooSlow);
    EXPECT_LT(connection.bytesSent, 16 << 20);
    EXPECT_EQ(Count("Winsock send error : 10060."), 1) << sink.Text();
}

TEST_F(StaticFileSend, ClientAboveTheMinimumRateGetsTheWholeFile) {
    BigFile file(8 << 20);
    connection.targetPath = file.path;
    connection.SetMinimumRate(400, 50000);
    std::atomic<bool> stop{false};
    size_t read = 0;
    std::thread reader([&] { read = ReadAtPace(client, 65536, 1, stop); });
    connection.SendStaticFile();
    connection.Close();
    reader.join();
    EXPECT_TRUE(connection.completed);
    EXPECT_FALSE(connection.tooSlow);
    EXPECT_EQ(read, static_cast<size_t>(connection.headerBytes) + (8 << 20));
    EXPECT_EQ(Count("Winsock send error"), 0) << sink.Text();
}

}  // namespace
