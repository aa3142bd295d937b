#pragma once
// File-name extension to content type, loaded once at startup from
// mimetypes.cfg and read without a lock afterwards.
#include <string>
#include <string_view>
#include <vector>

struct MimeEntry {
    char extension[8];     // at most 7 characters, zero-terminated
    char contentType[56];  // at most 55 characters, zero-terminated
};

class MimeTypeTable {
public:
    // Appends the file's entries and sorts; false when it cannot be opened.
    bool Load(const std::string& path);
    // The content type for an extension (ASCII case ignored), or null.
    const char* Lookup(std::string_view extension) const;

private:
    std::vector<MimeEntry> entries;
};

extern MimeTypeTable* mimeTypeTable;
