#pragma once
// The two synchronisation objects of the worker pool: a counting semaphore
// with a maximum and a non-blocking take, and the worker's wait for "work or
// stop, work first, with a time-out" as one primitive.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// A counting semaphore that is never waited on: only released and taken
// without waiting.
class CountingSemaphore {
public:
    CountingSemaphore(int initialCount, int maximumCount);
    CountingSemaphore(const CountingSemaphore&) = delete;
    CountingSemaphore& operator=(const CountingSemaphore&) = delete;

    // Adds count; false (and nothing added) when that would pass the maximum.
    bool Release(int count = 1);
    // Takes one count if there is one; false at once otherwise.
    bool TryAcquire();
    int Count() const;

private:
    std::atomic<int> count;
    int maximum;
};

// Counting work items plus a manual-reset stop flag. Wait prefers work: while
// a work count is available it is taken, even after the stop flag was set,
// so queued work is served before a stop is noticed.
class WorkSignal {
public:
    enum class WaitResult { Work, Stop, Timeout, Failed };

    // A waiter first spins up to spinMicroseconds (yielding the processor)
    // before it sleeps, so work that comes soon needs no wake-up; 0 sleeps
    // at once.
    explicit WorkSignal(int maximumWork, int spinMicroseconds = kDefaultSpinMicroseconds);
    static constexpr int kDefaultSpinMicroseconds = 200;
    WorkSignal(const WorkSignal&) = delete;
    WorkSignal& operator=(const WorkSignal&) = delete;

    // Adds count work items and wakes as many waiters; false (nothing added)
    // when that would pass the maximum.
    bool ReleaseWork(int count = 1);
    // Sets the stop flag for good and wakes every waiter.
    void SetStop();
    // Takes one work item (Work), or sees the stop flag (Stop), whichever
    // comes first, waiting at most timeoutMs; Timeout when neither came.
    WaitResult Wait(int timeoutMs);

private:
    bool TryTake();
    // Spins until work, the stop or until; false when it gave up (or
    // enough others spin already) without a result.
    bool Spin(std::chrono::steady_clock::time_point until, WaitResult& result);

    std::mutex lock;  // a sleeper's last look and its wait, against a wake-up
    std::condition_variable changed;
    std::atomic<int> work{0};
    int maximum;
    std::atomic<bool> stop{false};
    std::atomic<int> spinners{0};
    std::atomic<int> sleepers{0};
    int spinMicroseconds;
};

}  // namespace platform
