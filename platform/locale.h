#pragma once
// The user-interface language of the process, as a Windows language id:
// one of the three languages of the message table.
#include <cstdint>
#include <string>

namespace platform {

constexpr uint16_t kLanguageEnglishUs = 0x0409;
constexpr uint16_t kLanguageChineseTraditional = 0x0404;
constexpr uint16_t kLanguageChineseSimplified = 0x0804;

// The language of a locale name such as "zh_TW.UTF-8" or "zh-Hant-HK":
// zh with the region TW, HK or MO or the script Hant is Chinese
// Traditional, any other zh Chinese Simplified, everything else English.
uint16_t LanguageOfLocaleName(const std::string& name);
// The same rule for a Windows language id: Chinese (primary language 0x04)
// of Taiwan, Hong Kong or Macau, and the neutral Traditional id 0x7C04,
// give Chinese Traditional; any other Chinese gives Chinese Simplified,
// everything else English.
uint16_t LanguageOfLanguageId(uint16_t id);

// The language of the process, looked at on every call so a change is seen
// by the next lookup. POSIX: the first non-empty of LC_ALL, LC_MESSAGES and
// LANG (LanguageOfLocaleName). Windows: the user's user-interface language
// (LanguageOfLanguageId).
uint16_t ProcessLanguage();

}  // namespace platform
