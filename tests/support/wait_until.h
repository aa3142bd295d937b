#pragma once
// A bounded poll, for what a test sees only a moment later: a log line
// written after the client saw the close, a process that ends, a file.
#include <chrono>
#include <functional>
#include <thread>

// Checks condition every pollMs until it holds or timeoutMs has passed;
// whether it held. (A condition may act, e.g. try a dispatch: it is not
// called again once the time is up.)
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000, int pollMs = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}
