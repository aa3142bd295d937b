/*
 * Reads a text file of words, on each line a content type and then its extensions, into one vector
 * with an entry per extension, and answers lookups by binary search. Load sorts only after
 * appending, so it must finish before the first Lookup. The pointers Lookup returns lead into the
 * vector and go stale when another Load makes it grow.
 */
#include "http/mime_type_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/ascii.h"

MimeTypeTable* mimeTypeTable = nullptr;

namespace {

bool IsWordSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Copies at most capacity - 1 bytes of word and terminates the copy.
void CopyCut(char* destination, size_t capacity, std::string_view word) {
    size_t n = std::min(word.size(), capacity - 1);
    memcpy(destination, word.data(), n);
    destination[n] = '\0';
}

}  // namespace

bool MimeTypeTable::Load(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;

    char line[256];
    MimeEntry scratch{};
    while (fgets(line, sizeof line, file) != nullptr) {
        if (line[0] == '#') continue;
        std::string_view rest(line);  // a NUL byte ends the piece
        bool haveType = false;
        for (;;) {
            size_t begin = 0;
            while (begin < rest.size() && IsWordSeparator(rest[begin])) ++begin;
            if (begin == rest.size()) break;
            size_t end = begin;
            while (end < rest.size() && !IsWordSeparator(rest[end])) ++end;
            std::string_view word = rest.substr(begin, end - begin);
            rest.remove_prefix(end);
            if (!haveType) {
                CopyCut(scratch.contentType, sizeof scratch.contentType, word);
                haveType = true;
            } else {
                CopyCut(scratch.extension, sizeof scratch.extension, word);
                // scratch keeps the type while the extension changes, so "text/html html htm" adds
                // two entries and a line with a type alone adds none.
                entries.push_back(scratch);
            }
        }
    }
    fclose(file);

    std::sort(entries.begin(), entries.end(), [](const MimeEntry& a, const MimeEntry& b) {
        return CompareIgnoringCase(a.extension, b.extension) < 0;
    });
    return true;
}

const char* MimeTypeTable::Lookup(std::string_view extension) const {
    auto found = std::lower_bound(entries.begin(), entries.end(), extension,
                                  [](const MimeEntry& entry, std::string_view key) {
                                      return CompareIgnoringCase(entry.extension, key) < 0;
                                  });
    // lower_bound gives the first entry not below the key, which may be another extension or the
    // end, so equality is still to be checked.
    if (found != entries.end() && CompareIgnoringCase(found->extension, extension) == 0) {
        return found->contentType;
    }
    return nullptr;
}
