#include "platform/locale.h"

#include "base/ascii.h"

namespace platform {

uint16_t LanguageOfLocaleName(const std::string& name) {
    // The code set (".UTF-8") and modifier ("@...") say nothing about the
    // language; what is left is language, script and region joined by '_'
    // or '-'.
    std::string base = name.substr(0, name.find_first_of(".@"));
    std::string parts[8];
    int count = 0;
    size_t start = 0;
    while (count < 8) {
        size_t end = base.find_first_of("_-", start);
        parts[count++] = base.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (count == 0 || !EqualsIgnoringCase(parts[0], "zh")) return kLanguageEnglishUs;
    for (int i = 1; i < count; ++i) {
        if (EqualsIgnoringCase(parts[i], "TW") || EqualsIgnoringCase(parts[i], "HK") || EqualsIgnoringCase(parts[i], "MO") ||
            EqualsIgnoringCase(parts[i], "Hant"))
            return kLanguageChineseTraditional;
    }
    return kLanguageChineseSimplified;
}

uint16_t LanguageOfLanguageId(uint16_t id) {
    // A language id is the primary language in the low ten bits and the
    // sublanguage above them.
    constexpr uint16_t kChinese = 0x04;
    constexpr uint16_t kTaiwan = 0x01, kHongKong = 0x03, kMacau = 0x05, kNeutralTraditional = 0x1F;
    if ((id & 0x3FF) != kChinese) return kLanguageEnglishUs;
    const uint16_t sub = static_cast<uint16_t>(id >> 10);
    if (sub == kTaiwan || sub == kHongKong || sub == kMacau || sub == kNeutralTraditional)
        return kLanguageChineseTraditional;
    return kLanguageChineseSimplified;
}

}  // namespace platform
