#include "http/header_list.h"

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whole names, ASCII case ignored: a prefix never matches.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

}  // namespace

HeaderList::Entry& HeaderList::Append(const std::string& name, const std::string& value) {
    entries.emplace_back(name, value);
    return entries.back();
}

HeaderList::Iterator HeaderList::Find(const std::string& name) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (SameName(it->first, name)) return it;
    }
    return entries.end();
}

HeaderList::ConstIterator HeaderList::Find(const std::string& name) const {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (SameName(it->first, name)) return it;
    }
    return entries.end();
}

std::string HeaderList::Value(const std::string& name) const {
    auto it = Find(name);
    return it == entries.end() ? std::string() : it->second;
}

void HeaderList::Clear() { std::vector<Entry>().swap(entries); }

HeaderList::Iterator HeaderList::Erase(Iterator position) { return entries.erase(position); }
