// The worker's wait spins briefly before it sleeps. Items released while
// some waiters spin and others sleep must each reach a waiter at once, even
// when every waiter that took an item stays busy: an item left behind would
// wait for a waiter's time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "platform/work_signal.h"

namespace {

using platform::WorkSignal;
using Clock = std::chrono::steady_clock;

// Waiters that take an item and stay busy with it until the producer has
// seen the whole burst taken, then wait again; they end at the stop.
class Waiters {
public:
    Waiters(WorkSignal& signal, int count) : signal(signal) {
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([this, &signal] {
                for (;;) {
                    if (signal.Wait(60000) != WorkSignal::WaitResult::Work) return;
                    const int mine = ++taken;
                    while (released.load() < mine) std::this_thread::yield();
                }
            });
        }
    }
    ~Waiters() {
        signal.SetStop();
        released.store(1 << 30);
        for (std::thread& t : threads) t.join();
    }
    std::atomic<int> taken{0};
    std::atomic<int> released{0};  // items whose waiters may go back to waiting

private:
    WorkSignal& signal;
    std::vector<std::thread> threads;
};

bool AllTakenWithin(const Waiters& waiters, int count, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (waiters.taken.load() < count) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(WorkHandoff, EveryItemReachesAWaiterWhileTheOthersAreBusy) {
    struct Case {
        int spinMicroseconds;
        int waiters;
        int burst;  // items released back to back
    };
    const Case cases[] = {{200, 2, 1}, {200, 2, 2}, {200, 4, 3}, {200, 8, 5}, {0, 4, 3}, {5, 3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("spin " + std::to_string(c.spinMicroseconds) + " us, " + std::to_string(c.waiters) +
                     " waiters, bursts of " + std::to_string(c.burst));
        WorkSignal signal(64, c.spinMicroseconds);
        Waiters waiters(signal, c.waiters);
        std::minstd_rand random(7);
        int items = 0;
        for (int round = 0; round < 600; ++round) {
            // Some waiters are still spinning after a short pause, all sleep after a long one.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
            for (int i = 0; i < c.burst; ++i) ASSERT_TRUE(signal.ReleaseWork(1));
            items += c.burst;
            // Far below the waiters' time-out: only an item left behind takes this long.
            ASSERT_TRUE(AllTakenWithin(waiters, items, std::chrono::milliseconds(5000)))
                << "round " << round << ": " << waiters.taken.load() << " of " << items << " items taken";
            waiters.released.store(items);
        }
    }
}

// Several items released in one call reach as many sleeping waiters.
TEST(WorkHandoff, ABatchWakesAsManyWaiters) {
    WorkSignal signal(64);
    Waiters waiters(signal, 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past every spin: all asleep
    ASSERT_TRUE(signal.ReleaseWork(5));
    EXPECT_TRUE(AllTakenWithin(waiters, 5, std::chrono::milliseconds(5000))) << waiters.taken.load();
}

}  // namespace
