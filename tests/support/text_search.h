#pragma once
// Searches in what a test read back: logs, responses, program output.
#include <cstddef>
#include <string>

// Occurrences of part in text, not overlapping.
inline size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}
