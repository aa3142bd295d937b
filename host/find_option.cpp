#include "host/find_option.h"

#include <cctype>

namespace {

bool SameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

const char* FindOption(const char* text, const char* option) {
    if (text == nullptr || option == nullptr || *option == '\0') return nullptr;
    for (const char* start = text; *start != '\0'; ++start) {
        const char* t = start;
        const char* o = option;
        while (*o != '\0' && *t != '\0' && SameLetter(*t, *o)) {
            ++t;
            ++o;
        }
        if (*o == '\0') return start;
    }
    return nullptr;
}
