#pragma once
// A hive file of its own for one test: KORVANE_REGISTRY points at a file in
// a fresh directory under /tmp (which does not exist until the first write)
// and is restored afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/hive.h"

class TempHive : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvane-hive-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/etc/registry.reg";
        if (const char* old = getenv("KORVANE_REGISTRY")) {
            previous = old;
            hadPrevious = true;
        }
        setenv("KORVANE_REGISTRY", path.c_str(), 1);
    }
    void TearDown() override {
        if (hadPrevious) {
            setenv("KORVANE_REGISTRY", previous.c_str(), 1);
        } else {
            unsetenv("KORVANE_REGISTRY");
        }
        std::error_code ignored;
        if (!dir.empty() && getenv("KORVANE_KEEP_TEST_DIRS") == nullptr) std::filesystem::remove_all(dir, ignored);
    }

    static std::string Sz(const std::string& text) { return text + '\0'; }
    static std::string DwordBytes(uint32_t n) {
        return {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                static_cast<char>((n >> 16) & 0xff), static_cast<char>(n >> 24)};
    }

    static std::string ReadWhole(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir;
    std::string path;

private:
    std::string previous;
    bool hadPrevious = false;
};
