#pragma once
// Sleeping on a 32-bit word in memory until another thread of the process
// changes it and wakes the sleeper: the cheapest wait between two threads
// (one system call on each side, none when the word has changed already).
#include <atomic>
#include <cstdint>

namespace platform {

// Sleeps while word still holds expected, at most timeoutMs (negative: no
// limit). False when the time ran out; true when the word changed, the
// sleeper was woken, or the sleep ended early for another reason: the
// caller looks at the word again.
bool WordWait(const std::atomic<uint32_t>& word, uint32_t expected, int timeoutMs);
// Wakes one thread sleeping on word. Only the word's address is used, so
// the call may come after the sleeper has seen the change and left.
void WordWake(const std::atomic<uint32_t>& word);

}  // namespace platform
