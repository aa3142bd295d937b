/*
 * Puts a thread to sleep on a 32-bit atomic through the Linux futex call and wakes at most one
 * such sleeper, within one process. Change the word before waking: the kernel compares it with the
 * expected value before it sleeps.
 */
#include "platform/word_wait.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

// The futex names the word's address; the atomic is exactly the word.
uint32_t* Address(const std::atomic<uint32_t>& word) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(&word));
}

}  // namespace

bool WordWait(const std::atomic<uint32_t>& word, uint32_t expected, int timeoutMs) {
    timespec timeout{};
    if (timeoutMs >= 0) {
        timeout.tv_sec = timeoutMs / 1000;
        timeout.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
    }
    const long rc = syscall(SYS_futex, Address(word), FUTEX_WAIT_PRIVATE, expected,
                            timeoutMs >= 0 ? &timeout : nullptr, nullptr, 0);
    // True also covers a word that already differed (EAGAIN) and a signal (EINTR), so callers must
    // read the word again.
    return rc == 0 || errno != ETIMEDOUT;
}

void WordWake(const std::atomic<uint32_t>& word) {
    syscall(SYS_futex, Address(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace platform
