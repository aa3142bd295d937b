#pragma once
// What the pool and listener tests share: a scratch directory holding the
// test process's event log (English messages, level 1) and its own hive,
// undone at the end of the test.
#include <string>

#include "log/event_log.h"
#include "log/log.h"
#include "support/file_text.h"
#include "support/scoped_env.h"
#include "support/scoped_log_level.h"
#include "support/scratch_dir.h"

class ScratchLog {
    // First: the constructor and dir use them.
    ScratchDir scratch{"korvane-log"};
    ScopedEnv language{"LC_ALL", "C"};
    ScopedEnv registry{"KORVANE_REGISTRY", scratch.File("registry.reg").c_str()};
    ScopedLogLevel level{1};

public:
    ScratchLog() { eventLog = new EventLog(dir.c_str(), "Korvane.log", "KV", "None", 0); }
    ~ScratchLog() { Close(); }
    ScratchLog(const ScratchLog&) = delete;
    ScratchLog& operator=(const ScratchLog&) = delete;

    // Closes the event log and returns all it wrote.
    std::string Close() {
        delete eventLog;
        eventLog = nullptr;
        return ReadFileText(dir + "/Korvane.log");
    }

    std::string dir = scratch.path;
};
