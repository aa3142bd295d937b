#pragma once
// Ordered name/value pairs: the request headers, and the headers a CGI
// program writes. Names keep the case they arrived in; duplicates stay.
#include <string>
#include <utility>
#include <vector>

class HeaderList {
public:
    using Entry = std::pair<std::string, std::string>;
    using Iterator = std::vector<Entry>::iterator;
    using ConstIterator = std::vector<Entry>::const_iterator;

    Entry& Append(std::string name, std::string value);
    // First entry whose whole name equals name ignoring ASCII case; end() when none.
    Iterator Find(const std::string& name);
    ConstIterator Find(const std::string& name) const;
    // Value of Find(name), or an empty string.
    std::string Value(const std::string& name) const;
    void Clear();
    Iterator Erase(Iterator position);

    Iterator begin() { return entries.begin(); }
    Iterator end() { return entries.end(); }
    ConstIterator begin() const { return entries.begin(); }
    ConstIterator end() const { return entries.end(); }
    bool empty() const { return entries.empty(); }
    size_t size() const { return entries.size(); }

private:
    std::vector<Entry> entries;
};
