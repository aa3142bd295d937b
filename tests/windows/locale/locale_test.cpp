// The language of the message table on Windows: the user's user-interface
// language mapped by the layer's rule, so that Hong Kong and Macau read
// Chinese Traditional (the system's own string loader gives them English
// under Wine). ctest runs this under several locales (Wine takes the
// user-interface language from LC_ALL) and says what each must give.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "log/message_table.h"
#include "platform/locale.h"

namespace {

uint16_t Expected(const char* variable) {
    const char* value = std::getenv(variable);
    return value == nullptr ? 0 : static_cast<uint16_t>(std::strtoul(value, nullptr, 16));
}

TEST(ProcessLanguage, IsTheUserInterfaceLanguageMappedToATable) {
    const uint16_t system = Expected("KORVANE_EXPECTED_UI_LANGUAGE");
    const uint16_t table = Expected("KORVANE_EXPECTED_TABLE");
    if (system == 0 || table == 0) GTEST_SKIP() << "run by ctest under a given locale";
    ASSERT_EQ(::GetUserDefaultUILanguage(), system) << "is the locale of LC_ALL generated (LOCPATH)?";
    EXPECT_EQ(platform::ProcessLanguage(), table);
    // The server's lookup takes the texts of that table.
    EXPECT_STREQ(LoadMessageText(kMsgCouldNotInitialize), LoadMessageText(kMsgCouldNotInitialize, table));
    const bool english = std::strcmp(LoadMessageText(kMsgCouldNotInitialize),
                                     LoadMessageText(kMsgCouldNotInitialize, platform::kLanguageEnglishUs)) == 0;
    EXPECT_EQ(english, table == platform::kLanguageEnglishUs);
}

}  // namespace
