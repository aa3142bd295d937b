#pragma once
// The user-interface language of the process, as a Windows language id.
#include <cstdint>
#include <string>

namespace platform {

constexpr uint16_t LANG_ENGLISH_US = 0x0409;
constexpr uint16_t LANG_CHINESE_TRADITIONAL = 0x0404;
constexpr uint16_t LANG_CHINESE_SIMPLIFIED = 0x0804;

// The language of a locale name such as "zh_TW.UTF-8" or "zh-Hant-HK":
// zh with the region TW, HK or MO or the script Hant is Chinese
// Traditional, any other zh Chinese Simplified, everything else English.
uint16_t LanguageOfLocaleName(const std::string& name);

// The first non-empty of LC_ALL, LC_MESSAGES and LANG, read on every call
// so a change of the environment is seen by the next lookup.
uint16_t ProcessLanguage();

}  // namespace platform
