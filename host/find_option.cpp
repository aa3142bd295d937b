/*
 * Compares the option afresh from each start position and returns a pointer into the caller's own
 * text.
 */
#include "host/find_option.h"

#include "base/ascii.h"

const char* FindOption(const char* text, const char* option) {
    // An empty option would otherwise match at the first character.
    if (text == nullptr || option == nullptr || *option == '\0') return nullptr;
    for (const char* start = text; *start != '\0'; ++start) {
        const char* t = start;
        const char* o = option;
        while (*o != '\0' && *t != '\0' && AsciiLower(*t) == AsciiLower(*o)) {
            ++t;
            ++o;
        }
        if (*o == '\0') return start;
    }
    return nullptr;
}
