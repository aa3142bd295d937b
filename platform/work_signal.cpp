#include "platform/work_signal.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "platform/last_error.h"

namespace platform {

namespace {

// At most this many waiters spin at a time; the others sleep at once. The
// next item is usually taken by a spinner, which needs no wake-up.
constexpr int kMaxSpinners = 4;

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

bool WorkSignal::TryTake() {
    int current = work.load();
    while (current > 0) {
        if (work.compare_exchange_weak(current, current - 1)) return true;
    }
    return false;
}

bool WorkSignal::ReleaseWork(int n) {
    int current = work.load();
    do {
        if (n <= 0 || n > maximum - current) return false;
    } while (!work.compare_exchange_weak(current, current + n));
    // Every spinner still counted looks at the work again before it takes
    // an item or sleeps, so only items beyond their number need a sleeper
    // woken. A sleeper counts itself before its last look at the work, so
    // one of the two always sees the other.
    if (sleepers.load() == 0 || current + n <= spinners.load()) return true;
    {
        // Taken once: a sleeper that has counted itself is then either
        // waiting, and gets the notification, or has not looked yet.
        std::lock_guard<std::mutex> guard(lock);
    }
    if (n == 1) {
        changed.notify_one();
    } else {
        changed.notify_all();
    }
    return true;
}

void WorkSignal::SetStop() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stop.store(true);
    }
    changed.notify_all();
}

bool WorkSignal::Spin(std::chrono::steady_clock::time_point until, WaitResult& result) {
    for (unsigned round = 0;; ++round) {
        if (round == 0 && spinners.fetch_add(1) >= kMaxSpinners) {
            spinners.fetch_sub(1);
            return false;
        }
        // A spinner leaves the count before it takes an item, so that the
        // count never holds one that will take nothing more.
        if (work.load() > 0 || stop.load()) {
            spinners.fetch_sub(1);
            if (TryTake()) {
                result = WaitResult::Work;
                return true;
            }
            if (stop.load()) {
                result = WaitResult::Stop;
                return true;
            }
            round = static_cast<unsigned>(-1);  // another waiter was quicker: count in again
            continue;
        }
        if ((round & 15) == 15 && std::chrono::steady_clock::now() >= until) {
            spinners.fetch_sub(1);
            return false;
        }
        // Gives the processor to whatever else is ready to run on it.
        std::this_thread::yield();
    }
}

WorkSignal::WaitResult WorkSignal::Wait(int timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    if (TryTake()) return WaitResult::Work;
    if (spinMicroseconds > 0 && timeoutMs > 0) {
        auto until = start + std::chrono::microseconds(spinMicroseconds);
        if (until > deadline) until = deadline;
        WaitResult result;
        if (Spin(until, result)) return result;
    }
    try {
        std::unique_lock<std::mutex> guard(lock);
        sleepers.fetch_add(1);
        bool took = false;
        // Work is looked at before the stop flag: queued sockets are served
        // before a stop is noticed.
        changed.wait_until(guard, deadline, [this, &took] {
            took = TryTake();
            return took || stop.load();
        });
        sleepers.fetch_sub(1);
        if (took) return WaitResult::Work;
        if (stop.load()) return WaitResult::Stop;
        return WaitResult::Timeout;
    } catch (const std::system_error& e) {
        LastErrorSet(e.code().value());
        return WaitResult::Failed;
    }
}

}  // namespace platform
