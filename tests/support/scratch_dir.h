#pragma once
// A fresh directory under /tmp for one test, removed with all it holds at
// the end (kept when KORVANE_KEEP_TEST_DIRS is set, to look at afterwards).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

class ScratchDir {
public:
    // The directory is /tmp/<prefix>-XXXXXX; path stays empty, and the test
    // fails, when it cannot be made.
    explicit ScratchDir(const std::string& prefix = "korvane-test") {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
            return;
        }
        path = pattern;
    }
    ~ScratchDir() {
        if (path.empty() || getenv("KORVANE_KEEP_TEST_DIRS") != nullptr) return;
        std::error_code ignored;
        // remove_all removes symbolic links without following them.
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string File(const std::string& name) const { return path + "/" + name; }

    std::string path;
};
