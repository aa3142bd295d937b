// Built only with KORVANE_FAILURE_INJECTION (platform/CMakeLists.txt).
#include "platform/failure_injection.h"

#include <atomic>
#include <mutex>

#include "platform/last_error.h"

namespace platform {

namespace {

// SocketSendFile has to stay the last enumerator: its value 3 gives four slots, and a point added
// after it would index past armed.
constexpr int kPoints = static_cast<int>(FailurePoint::SocketSendFile) + 1;

struct Armed {
    int callsLeft = 0;  // 0: not armed
    int code = 0;
};

std::mutex lock;
Armed armed[kPoints];
// Lets the calls of a test that arms nothing pass without the lock.
std::atomic<int> armedCount{0};

}  // namespace

void FailureArm(FailurePoint point, int nth, int code) {
    std::lock_guard<std::mutex> guard(lock);
    Armed& entry = armed[static_cast<int>(point)];
    // Arming a point again first takes back its old count, so armedCount stays the number of armed
    // points.
    if (entry.callsLeft > 0) armedCount.fetch_sub(1);
    // An nth below 1 means the next call, because a stored 0 would read as not armed.
    entry = Armed{nth > 0 ? nth : 1, code};
    armedCount.fetch_add(1);
}

void FailuresDisarm() {
    std::lock_guard<std::mutex> guard(lock);
    for (Armed& entry : armed) entry = Armed{};
    armedCount.store(0);
}

bool FailureArmed(FailurePoint point) {
    std::lock_guard<std::mutex> guard(lock);
    return armed[static_cast<int>(point)].callsLeft > 0;
}

bool FailureDue(FailurePoint point) {
    if (armedCount.load() == 0) return false;
    std::lock_guard<std::mutex> guard(lock);
    Armed& entry = armed[static_cast<int>(point)];
    // With nth 3, two calls leave 2 and 1 and pass; the third reaches 0 and fails, which also
    // disarms the point.
    if (entry.callsLeft == 0 || --entry.callsLeft > 0) return false;
    armedCount.fetch_sub(1);
    LastErrorSet(entry.code);
    return true;
}

}  // namespace platform
