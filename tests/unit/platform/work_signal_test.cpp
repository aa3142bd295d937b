// The pool's synchronisation objects: the "work or stop, work first" wait
// and the counting semaphore with its maximum.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/work_signal.h"

namespace {

using platform::CountingSemaphore;
using platform::WorkSignal;
using Result = WorkSignal::WaitResult;

// Queued items outrank the stop flag: two items released before the stop give Work, Work, then
// Stop. A wait that reports Stop does not use it up, so the next one reports it too.
TEST(WorkSignalTest, QueuedWorkComesBeforeTheStopWhichThenStaysSet) {
    WorkSignal signal(4);
    ASSERT_TRUE(signal.ReleaseWork(2));
    signal.SetStop();
    EXPECT_EQ(signal.Wait(0), Result::Work);
    EXPECT_EQ(signal.Wait(0), Result::Work);
    EXPECT_EQ(signal.Wait(0), Result::Stop);
    EXPECT_EQ(signal.Wait(1000), Result::Stop);
    // Work released after the stop is still taken first.
    ASSERT_TRUE(signal.ReleaseWork(1));
    EXPECT_EQ(signal.Wait(0), Result::Work);
    EXPECT_EQ(signal.Wait(0), Result::Stop);
}

TEST(WorkSignalTest, TimesOutAfterTheGivenTimeWhenNothingComes) {
    WorkSignal signal(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(signal.Wait(60), Result::Timeout);
    // Just the lower bound is checked, since a busy machine may wake the thread late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_EQ(signal.Wait(0), Result::Timeout);
}

TEST(WorkSignalTest, WakesAWaiterForWorkAndEveryWaiterForTheStop) {
    WorkSignal signal(8);
    auto worker = std::async(std::launch::async, [&] { return signal.Wait(20000); });
    // The pause lets the thread get into its wait. Without it the item could be there before the
    // wait begins, and the wake-up would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    signal.ReleaseWork(1);
    // Ten seconds is half the waiter's own time-out, so a missed wake-up fails here instead of
    // ending as a late Timeout.
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(worker.get(), Result::Work);

    std::future<Result> waiters[3];
    for (auto& w : waiters) w = std::async(std::launch::async, [&] { return signal.Wait(20000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    signal.SetStop();
    for (auto& w : waiters) {
        ASSERT_EQ(w.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(w.get(), Result::Stop);
    }
}

// Each released item is taken by exactly one of many waiters.
TEST(WorkSignalTest, EachWorkItemGoesToExactlyOneWaiter) {
    WorkSignal signal(64);
    std::future<Result> waiters[16];
    for (auto& w : waiters) w = std::async(std::launch::async, [&] { return signal.Wait(1000); });
    // Threads that start after this release still find the items, because they are counted and not
    // merely signalled.
    ASSERT_TRUE(signal.ReleaseWork(5));
    int work = 0;
    int timeouts = 0;
    for (auto& w : waiters) {
        const Result r = w.get();
        // Each comparison adds 0 or 1. A Stop would count in neither sum, so 5 and 11 together
        // account for all 16 waiters.
        work += r == Result::Work;
        timeouts += r == Result::Timeout;
    }
    EXPECT_EQ(work, 5);
    EXPECT_EQ(timeouts, 11);
}

// A release that does not fit is refused whole, not cut down to what fits: at count 1 of 2, adding
// 2 fails and leaves 1, so adding 1 still succeeds. Taking an item frees its place again.
TEST(WorkSignalTest, ReleaseBeyondTheMaximumFailsAndAddsNothing) {
    WorkSignal signal(2);
    EXPECT_TRUE(signal.ReleaseWork(1));
    EXPECT_FALSE(signal.ReleaseWork(2));
    EXPECT_TRUE(signal.ReleaseWork(1));
    EXPECT_FALSE(signal.ReleaseWork(1));
    EXPECT_EQ(signal.Wait(0), Result::Work);
    EXPECT_TRUE(signal.ReleaseWork(1));
    EXPECT_EQ(signal.Wait(0), Result::Work);
    EXPECT_EQ(signal.Wait(0), Result::Work);
    EXPECT_EQ(signal.Wait(0), Result::Timeout);
}

// Starts at 1 with a maximum of 2. The first take leaves 0, Release(2) fills it to 2, and a
// further Release(1) would make 3 and fails. A release of zero is refused as well.
TEST(CountingSemaphoreTest, TakesWithoutWaitingWithinItsMaximum) {
    CountingSemaphore semaphore(1, 2);
    EXPECT_TRUE(semaphore.TryAcquire());
    EXPECT_FALSE(semaphore.TryAcquire());
    EXPECT_TRUE(semaphore.Release(2));
    EXPECT_FALSE(semaphore.Release(1));
    EXPECT_FALSE(semaphore.Release(0));
    EXPECT_EQ(semaphore.Count(), 2);
    EXPECT_TRUE(semaphore.TryAcquire());
    EXPECT_TRUE(semaphore.TryAcquire());
    EXPECT_FALSE(semaphore.TryAcquire());
    EXPECT_EQ(semaphore.Count(), 0);
}

}  // namespace
