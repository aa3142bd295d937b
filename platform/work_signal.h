#pragma once
// The two synchronisation objects of the worker pool: a counting semaphore
// with a maximum and a non-blocking take, and the worker's wait for "work or
// stop, work first, with a time-out" as one primitive.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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
// so queued work is served before a stop is noticed. An item released while
// threads wait goes straight to the one that began to wait last, which
// wakes alone; the others sleep on undisturbed (and are the first to time
// out).
class WorkSignal {
public:
    enum class WaitResult { Work, Stop, Timeout, Failed };

    // A waiter first watches for up to spinMicroseconds (without a system
    // call and without giving up the processor) before it sleeps, so work
    // that comes at once needs no wake-up; 0 sleeps at once.
    explicit WorkSignal(int maximumWork, int spinMicroseconds = kDefaultSpinMicroseconds);
    static constexpr int kDefaultSpinMicroseconds = 0;
    WorkSignal(const WorkSignal&) = delete;
    WorkSignal& operator=(const WorkSignal&) = delete;

    // Adds count work items, each handed to a waiter if one waits; false
    // (nothing added) when the items not handed over would pass the maximum.
    bool ReleaseWork(int count = 1);
    // Sets the stop flag for good and wakes every waiter.
    void SetStop();
    // Takes one work item (Work), or sees the stop flag (Stop), whichever
    // comes first, waiting at most timeoutMs; Timeout when neither came.
    WaitResult Wait(int timeoutMs);

private:
    enum State : uint32_t { kWatching, kSleeping, kGotWork, kGotStop };
    // What one thread waits on. Records belong to the signal and live as
    // long as it does, so a waker never holds a record that is gone.
    struct Waiter {
        Waiter* next = nullptr;  // in the stack of waiters, or among the free records
        std::atomic<uint32_t> state{kWatching};  // a State
    };

    // Gives waiter, already taken off the stack, its outcome.
    static void Hand(Waiter* waiter, State outcome);
    // The record's outcome; gives the record back.
    WaitResult Leave(Waiter* me);
    // Takes waiter off the stack; false when a waker took it first.
    bool Unlink(Waiter* waiter);

    std::mutex lock;  // the fields below; held for a few instructions only
    int work = 0;     // items no waiter has taken yet
    bool stop = false;
    Waiter* waiters = nullptr;  // the last to begin waiting first
    Waiter* freeRecords = nullptr;
    std::vector<std::unique_ptr<Waiter>> records;
    int maximum;
    int spinMicroseconds;
};

}  // namespace platform
