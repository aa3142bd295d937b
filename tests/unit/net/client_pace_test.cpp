// The bookkeeping of a phase's waiting time, without a socket.
#include "net/client_pace.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using std::chrono::milliseconds;

TEST(ClientPace, UnboundedUntilStartedOrWithoutAWindow) {
    ClientPace pace;
    EXPECT_FALSE(pace.Bounded());
    pace.Charge(milliseconds(100000), 0);
    EXPECT_FALSE(pace.Bounded());
    pace.Start(0, 1000);
    EXPECT_FALSE(pace.Bounded());
    EXPECT_FALSE(pace.ByRate());
}

TEST(ClientPace, AWindowWithoutQuotaRunsOutWhateverMoves) {
    ClientPace pace;
    pace.Start(1000, 0);
    EXPECT_TRUE(pace.Bounded());
    EXPECT_FALSE(pace.ByRate());
    EXPECT_EQ(pace.LeftMs(), 1000);
    pace.Charge(milliseconds(400), 1 << 20);
    EXPECT_EQ(pace.LeftMs(), 600);
    pace.Charge(std::chrono::microseconds(100), 0);  // rounded up, never down to 0 early
    EXPECT_EQ(pace.LeftMs(), 600);
    pace.Charge(milliseconds(700), 1 << 20);
    EXPECT_EQ(pace.LeftMs(), 0);
}

TEST(ClientPace, TheQuotaStartsTheWindowAgainWithoutBankingTheRest) {
    ClientPace pace;
    pace.Start(1000, 500);
    EXPECT_TRUE(pace.ByRate());
    pace.Charge(milliseconds(900), 499);
    EXPECT_EQ(pace.LeftMs(), 100);
    pace.Charge(milliseconds(50), 1);  // the quota: a new window
    EXPECT_EQ(pace.LeftMs(), 1000);
    pace.Charge(milliseconds(10), 100000);  // a burst renews once, and earns nothing more
    EXPECT_EQ(pace.LeftMs(), 1000);
    pace.Charge(milliseconds(999), 499);
    EXPECT_EQ(pace.LeftMs(), 1);
    pace.Charge(milliseconds(1), 0);
    EXPECT_EQ(pace.LeftMs(), 0);
    // A new phase starts from nothing.
    pace.Start(200, 0);
    EXPECT_EQ(pace.LeftMs(), 200);
}

}  // namespace
