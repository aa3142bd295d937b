#include "platform/word_wait.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

// The Windows twin keeps to the system version the build names (Windows 7,
// which has no wait on an address): each word hashes to one of a few
// buckets, a lock and a condition that its sleepers share. A waker takes
// the bucket's lock after it changed the word, so a sleeper either saw the
// change before it slept or is asleep when the wake comes; a wake may reach
// the sleepers of another word of the bucket too, which the contract allows.

namespace platform {

namespace {

struct Bucket {
    std::mutex lock;
    std::condition_variable woken;
};

Bucket& BucketOf(const std::atomic<uint32_t>& word) {
    static Bucket buckets[64];
    // Words live in records of their own, 16 bytes apart at least.
    return buckets[(reinterpret_cast<uintptr_t>(&word) >> 4) % 64];
}

}  // namespace

bool WordWait(const std::atomic<uint32_t>& word, uint32_t expected, int timeoutMs) {
    Bucket& bucket = BucketOf(word);
    std::unique_lock<std::mutex> guard(bucket.lock);
    if (word.load() != expected) return true;
    if (timeoutMs < 0) {
        bucket.woken.wait(guard);
        return true;
    }
    return bucket.woken.wait_for(guard, std::chrono::milliseconds(timeoutMs)) == std::cv_status::no_timeout;
}

void WordWake(const std::atomic<uint32_t>& word) {
    Bucket& bucket = BucketOf(word);
    { std::lock_guard<std::mutex> guard(bucket.lock); }
    bucket.woken.notify_all();
}

}  // namespace platform
