#pragma once
// A hive file of its own for one test: KORVANE_REGISTRY points at a file in
// a fresh directory under /tmp (which does not exist until the first write)
// and is restored afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/hive.h"
#include "support/file_text.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

class TempHive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path.empty());
        dir = scratch.path;
        path = dir + "/etc/registry.reg";
        registry = std::make_unique<ScopedEnv>("KORVANE_REGISTRY", path.c_str());
    }
    void TearDown() override { registry.reset(); }

    static std::string Sz(const std::string& text) { return text + '\0'; }
    static std::string DwordBytes(uint32_t n) {
        return {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                static_cast<char>((n >> 16) & 0xff), static_cast<char>(n >> 24)};
    }

    std::string dir;
    std::string path;

private:
    ScratchDir scratch{"korvane-hive"};
    std::unique_ptr<ScopedEnv> registry;
};
