#pragma once
// Lookups in a list of NAME=value entries: an environment block split at
// its NULs, or the lines a program printed of its environment.
#include <algorithm>
#include <string>
#include <vector>

inline bool Has(const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

inline bool HasName(const std::vector<std::string>& entries, const std::string& name) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
}
