/*
 * Takes the language from the user's Windows display language, not regional formats.
 */
#include "platform/locale.h"

#include <winsock2.h>
#include <windows.h>

namespace platform {

uint16_t ProcessLanguage() { return LanguageOfLanguageId(::GetUserDefaultUILanguage()); }

}  // namespace platform
