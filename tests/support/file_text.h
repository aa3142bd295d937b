#pragma once
// Whole files as text, for what a test writes and reads back.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

// Reads a whole file; empty when it cannot be read.
inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file's content with text; the test fails when it cannot.
inline void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << path;
}
