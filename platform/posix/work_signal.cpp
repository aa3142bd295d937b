/*
 * Counts permits and queued work under a mutex, so threads can share them. The semaphore never
 * waits for a permit: it takes one or reports that none is left. The work signal adds sleeping: a
 * release or a stop changes the state under the lock, then notifies the condition variable on
 * which Wait sleeps, and a Wait that finds work takes one unit.
 */
#include "platform/work_signal.h"

#include <chrono>
#include <system_error>

#include "platform/last_error.h"

namespace platform {

CountingSemaphore::CountingSemaphore(int initialCount, int maximumCount)
    : count(initialCount), maximum(maximumCount) {}

bool CountingSemaphore::Release(int n) {
    std::lock_guard<std::mutex> guard(lock);
    // Subtracting avoids the overflow that count + n could cause. With maximum 10 and count 8, a
    // release of 3 is refused whole and 2 fits.
    if (n <= 0 || n > maximum - count) return false;
    count += n;
    return true;
}

bool CountingSemaphore::TryAcquire() {
    std::lock_guard<std::mutex> guard(lock);
    if (count == 0) return false;
    --count;
    return true;
}

int CountingSemaphore::Count() const {
    std::lock_guard<std::mutex> guard(lock);
    return count;
}

WorkSignal::WorkSignal(int maximumWork) : maximum(maximumWork) {}

bool WorkSignal::ReleaseWork(int n) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (n <= 0 || n > maximum - work) return false;
        work += n;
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
        // Nothing here clears the flag, so later waits return Stop without sleeping once the work
        // is used up.
        stop = true;
    }
    changed.notify_all();
}

WorkSignal::WaitResult WorkSignal::Wait(int timeoutMs) {
    // Fixed once, so spurious wake-ups don't extend the wait; with 0 or less, Wait only checks the
    // state.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    try {
        std::unique_lock<std::mutex> guard(lock);
        // Work is looked at before the stop flag: queued sockets are served
        // before a stop is noticed.
        changed.wait_until(guard, deadline, [this] { return work > 0 || stop; });
        if (work > 0) {
            --work;
            return WaitResult::Work;
        }
        if (stop) return WaitResult::Stop;
        return WaitResult::Timeout;
    } catch (const std::system_error& e) {
        SetLastError(e.code().value());
        return WaitResult::Failed;
    }
}

}  // namespace platform
