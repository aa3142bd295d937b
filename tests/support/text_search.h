#pragma once
// Searches in what a test read back: logs, responses, program output.
#include <string>

// Occurrences of part in text, not overlapping; 0 for an empty part.
inline int CountOf(const std::string& text, const std::string& part) {
    if (part.empty()) return 0;
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}
