/*
 * Keeps headers in one vector in arrival order and searches it from the front, so the first of
 * several duplicates answers.
 */
#include "http/header_list.h"

#include <utility>

#include "base/ascii.h"

// The returned reference holds only until the vector next grows or is cleared.
HeaderList::Entry& HeaderList::Append(std::string name, std::string value) {
    entries.emplace_back(std::move(name), std::move(value));
    return entries.back();
}

HeaderList::Iterator HeaderList::Find(const std::string& name) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (EqualsIgnoringCase(it->first, name)) return it;
    }
    return entries.end();
}

HeaderList::ConstIterator HeaderList::Find(const std::string& name) const {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (EqualsIgnoringCase(it->first, name)) return it;
    }
    return entries.end();
}

std::string HeaderList::Value(const std::string& name) const {
    auto it = Find(name);
    return it == entries.end() ? std::string() : it->second;
}

// Swapping with an empty vector releases the storage as well, which clear() would keep.
void HeaderList::Clear() { std::vector<Entry>().swap(entries); }

HeaderList::Iterator HeaderList::Erase(Iterator position) { return entries.erase(position); }
