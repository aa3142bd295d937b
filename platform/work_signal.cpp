#include "platform/work_signal.h"

#include <chrono>
#include <new>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/word_wait.h"

namespace platform {

namespace {

// Lets the other hardware thread of the core run while this one watches a
// word that another thread is about to change.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

CountingSemaphore::CountingSemaphore(int initialCount, int maximumCount)
    : count(initialCount), maximum(maximumCount) {}

bool CountingSemaphore::Release(int n) {
    int current = count.load();
    do {
        if (n <= 0 || n > maximum - current) return false;
    } while (!count.compare_exchange_weak(current, current + n));
    return true;
}

bool CountingSemaphore::TryAcquire() {
    int current = count.load();
    do {
        if (current == 0) return false;
    } while (!count.compare_exchange_weak(current, current - 1));
    return true;
}

int CountingSemaphore::Count() const {
    return count.load();
}

WorkSignal::WorkSignal(int maximumWork, int spinMicroseconds)
    : maximum(maximumWork), spinMicroseconds(spinMicroseconds) {}

void WorkSignal::Hand(Waiter* waiter, State outcome) {
    // One that still watches sees the new state by itself; only a sleeper
    // needs the system to wake it.
    if (waiter->state.exchange(outcome) == kSleeping) WordWake(waiter->state);
}

WorkSignal::WaitResult WorkSignal::Leave(Waiter* me) {
    const WaitResult result = me->state.load() == kGotWork ? WaitResult::Work : WaitResult::Stop;
    std::lock_guard<std::mutex> guard(lock);
    me->next = freeRecords;
    freeRecords = me;
    return result;
}

bool WorkSignal::Unlink(Waiter* waiter) {
    for (Waiter** link = &waiters; *link != nullptr; link = &(*link)->next) {
        if (*link == waiter) {
            *link = waiter->next;
            return true;
        }
    }
    return false;
}

bool WorkSignal::ReleaseWork(int n) {
    if (n <= 0) return false;
    Waiter* handed = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        int waiting = 0;
        for (Waiter* w = waiters; w != nullptr && waiting < n; w = w->next) ++waiting;
        if (n - waiting > maximum - work) return false;
        for (int i = 0; i < waiting; ++i) {
            Waiter* w = waiters;
            waiters = w->next;
            w->next = handed;
            handed = w;
        }
        work += n - waiting;
    }
    // Woken outside the lock: a wake-up is a system call.
    while (handed != nullptr) {
        Waiter* w = handed;
        handed = w->next;
        Hand(w, kGotWork);
    }
    return true;
}

void WorkSignal::SetStop() {
    Waiter* all;
    {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
        all = waiters;
        waiters = nullptr;
    }
    while (all != nullptr) {
        Waiter* w = all;
        all = w->next;
        Hand(w, kGotStop);
    }
}

WorkSignal::WaitResult WorkSignal::Wait(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    Waiter* me;
    try {
        std::lock_guard<std::mutex> guard(lock);
        // Work is looked at before the stop flag: queued sockets are served
        // before a stop is noticed.
        if (work > 0) {
            --work;
            return WaitResult::Work;
        }
        if (stop) return WaitResult::Stop;
        if (timeoutMs <= 0) return WaitResult::Timeout;
        if (freeRecords == nullptr) {
            records.push_back(std::make_unique<Waiter>());
            me = records.back().get();
        } else {
            me = freeRecords;
            freeRecords = me->next;
        }
        me->state.store(kWatching);
        me->next = waiters;
        waiters = me;
    } catch (const std::bad_alloc&) {
        LastErrorSet(kErrorNotEnoughMemory);
        return WaitResult::Failed;
    }

    if (spinMicroseconds > 0) {
        auto until = start + std::chrono::microseconds(spinMicroseconds);
        if (until > deadline) until = deadline;
        for (unsigned round = 1;; ++round) {
            if (me->state.load(std::memory_order_acquire) != kWatching) return Leave(me);
            if ((round & 63) == 0 && Clock::now() >= until) break;
            Relax();
        }
    }
    uint32_t watching = kWatching;
    if (!me->state.compare_exchange_strong(watching, kSleeping)) return Leave(me);
    while (me->state.load() == kSleeping) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left > 0 && WordWait(me->state, kSleeping, static_cast<int>(left))) continue;
        std::lock_guard<std::mutex> guard(lock);
        if (Unlink(me)) {
            me->next = freeRecords;
            freeRecords = me;
            return WaitResult::Timeout;
        }
        // A waker took it off the stack just now: its outcome is on the
        // way, and the wait for it needs no limit.
        break;
    }
    while (me->state.load() == kSleeping) WordWait(me->state, kSleeping, -1);
    return Leave(me);
}

}  // namespace platform
