/*
 * Takes the language from the first non-empty locale variable, LC_ALL before LC_MESSAGES before
 * LANG, else US English.
 */
#include "platform/locale.h"

#include <cstdlib>

namespace platform {

uint16_t ProcessLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') return LanguageOfLocaleName(value);
    }
    return kLanguageEnglishUs;
}

}  // namespace platform
