// ReadClient on a real loopback connection whose body trickles in: the
// body's minimum rate ends the read as a failed receive would, instead of
// letting the extension wait for every byte.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/connection_fixture.h"
#include "http/isapi/control_block.h"
#include "platform/error_codes.h"

namespace {

class ReadClientPace : public AcceptedConnection {
protected:
    void SetUp() override {
        AcceptedConnection::SetUp();
        // 20000 bytes in every 400 ms of waiting.
        connection.SetMinimumRate(400, 50000);
        connection.PaceReceives();
    }
};

TEST_F(ReadClientPace, BodyBelowTheRateEndsTheReadWithWhatCame) {
    std::atomic<bool> stop{false};
    std::thread talker([&] {
        // 2000 bytes a second: 20000 bytes would take 10 s.
        for (int i = 0; i < 200 && !stop; ++i) {
            if (!SendText(client, std::string(100, 'b'))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::string buffer(20000, '\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    const BOOL first = ReadClient(&connection, buffer.data(), &size);
    DWORD again = 100;
    const BOOL second = ReadClient(&connection, buffer.data(), &again);
    stop = true;
    talker.join();
    EXPECT_EQ(first, TRUE);
    EXPECT_GT(size, 0u);
    EXPECT_LT(size, 20000u);
    EXPECT_EQ(connection.lastError, platform::kSocketTimedOut);
    EXPECT_TRUE(connection.tooSlow);
    // The body's time is up: nothing more is read.
    EXPECT_EQ(second, FALSE);
    EXPECT_EQ(again, 0u);
}

TEST_F(ReadClientPace, BodyAboveTheRateIsReadWhole) {
    std::thread talker([&] {
        for (int i = 0; i < 25; ++i) {  // 400000 bytes a second
            SendText(client, std::string(8000, 'b'));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::string buffer(200000, '\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    EXPECT_EQ(ReadClient(&connection, buffer.data(), &size), TRUE);
    talker.join();
    EXPECT_EQ(size, 200000u);
    EXPECT_FALSE(connection.tooSlow);
}

}  // namespace
