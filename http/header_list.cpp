#include "http/header_list.h"

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Whole names, ASCII case ignored: a prefix never matches.
bool SameHeaderName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

HeaderList::Entry& HeaderList::Append(const std::string& name, const std::string& value) {
    entries.emplace_back(name, value);
    return entries.back();
}

HeaderList::Iterator HeaderList::Find(const std::string& name) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (SameHeaderName(it->first, name)) return it;
    }
    return entries.end();
}

HeaderList::ConstIterator HeaderList::Find(const std::string& name) const {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (SameHeaderName(it->first, name)) return it;
    }
    return entries.end();
}

std::string HeaderList::Value(const std::string& name) const {
    auto it = Find(name);
    return it == entries.end() ? std::string() : it->second;
}

void HeaderList::Clear() { std::vector<Entry>().swap(entries); }

HeaderList::Iterator HeaderList::Erase(Iterator position) { return entries.erase(position); }
