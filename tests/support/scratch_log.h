#pragma once
// What the pool and listener tests share: a scratch directory holding the
// test process's event log (English messages, level 1) and its own hive,
// undone at the end of the test, and a bounded poll for a condition.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "log/event_log.h"
#include "log/log.h"

class ScratchLog {
public:
    ScratchLog() {
        char pattern[] = "/tmp/kv-c2test-XXXXXX";
        dir = mkdtemp(pattern);
        setenv("LC_ALL", "C", 1);
        setenv("KORVANE_REGISTRY", (dir + "/registry.reg").c_str(), 1);
        previousLevel = processLogLevel;
        processLogLevel = 1;
        eventLog = new EventLog(dir.c_str(), "Korvane.log", "KV", "None", 0);
    }
    ~ScratchLog() {
        Close();
        processLogLevel = previousLevel;
        unsetenv("KORVANE_REGISTRY");
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    ScratchLog(const ScratchLog&) = delete;
    ScratchLog& operator=(const ScratchLog&) = delete;

    // Closes the event log and returns all it wrote.
    std::string Close() {
        delete eventLog;
        eventLog = nullptr;
        std::ifstream in(dir + "/Korvane.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir;

private:
    int previousLevel = 0;
};

// Polls the condition every 10 ms for at most timeoutMs.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
