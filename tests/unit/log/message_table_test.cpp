// The message table in its three languages and the choice of language.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "log/event_log.h"
#include "log/log.h"
#include "log/message_table.h"
#include "platform/locale.h"
#include "support/log_test_util.h"

namespace {

// Checks the message tables of three languages against one list of ids, then the rules that pick a
// language, and at the end both together through a real log file. The list stands apart from the
// tables, so an id left out of a table shows up as a difference between sets. Language choice is
// tested in three steps: from a locale name, from a numeric language id, and from the environment
// variables of the process. The environment tests set the variables through scoped guards, since
// those are shared by the whole process.
const MessageId kAllIds[] = {
    kMsgLogStarting, kMsgInitializing, kMsgWinsockInitializing, kMsgListeningOn, kMsgListeningOnAll,
    kMsgLoadingCgis, kMsgCgiLoaded, kMsgStartingCgiDlls, kMsgInitThreadPool, kMsgAwaitingConnections,
    kMsgShutdownNotice, kMsgDeletingThreadPool, kMsgClosingListeners, kMsgShuttingDownCgiDlls,
    kMsgLogStopping, kMsgExiting, kMsgLogRotating, kMsgLogTooLarge, kMsgListenError, kMsgCannotFindCgi,
    kMsgErrorLoadingCgi, kMsgDontKnow, kMsgNoHtmlDirectory, kMsgNoCgiDirectory, kMsgNoMimeTypes,
    kMsgCannotDispatch, kMsgSecureArea, kMsgConnectionAccepted, kMsgConnectionRejected, kMsgCompletedOk,
    kMsgCompletedFailed, kMsgFlushingCgiPipe, kMsgReceiveOverflow, kMsgReceiveError, kMsgSendError,
    kMsgClosedUnexpectedly, kMsgGlobalAuthFailed, kMsgCgiAuthFailed, kMsgCannotOpenFile, kMsgRunning,
    kMsgAcceptError, kMsgCouldNotInitialize, kMsgNoConfiguration, kMsgWinsockError, kMsgNoListeners,
    kMsgNoCgis, kMsgCgiCouldNotStart, kMsgTimerError, kMsgTimedOut, kMsgSocketWaitError, kMsgCgiWaitError,
    kMsgInvalidRequest, kMsgCgiInputError, kMsgCgiPipeError,
};

// The printf conversions of a format, in order ("%s", "%d", ...).
std::vector<std::string> Conversions(const char* format) {
    // Walks the format and notes the character after each percent sign: "error code %d. \n\n%s"
    // gives "%d" and "%s". Only that one character is kept, so "%lld" is noted as "%l".
    std::vector<std::string> found;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        // A percent sign at the very end has nothing after it; without this stop the loop's own
        // step would run past the terminator.
        if (*p == '\0') break;
        // "%%" prints a percent sign and takes no argument, so it is not noted. The pointer is
        // already on the second sign, which is therefore not taken for the start of another
        // conversion.
        if (*p != '%') found.push_back(std::string("%") + *p);
    }
    return found;
}

struct Language {
    const char* name;
    const MessageTable* table;
};

const Language kLanguages[] = {
    {"English", &kMessagesEnglish},
    {"Chinese Traditional", &kMessagesTraditional},
    {"Chinese Simplified", &kMessagesSimplified},
};

TEST(MessageTable, EveryLanguageHoldsEveryIdWithTheSamePlaceholders) {
    // A new message id needs an entry in kAllIds and a higher count here, besides a text in the
    // three tables.
    ASSERT_EQ(std::size(kAllIds), 54u);
    std::set<int> ids(std::begin(kAllIds), std::end(kAllIds));
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.name);
        std::set<int> seen;
        for (int i = 0; i < language.table->count; ++i) {
            const MessageEntry& entry = language.table->entries[i];
            // insert reports false in second when the id was already there, so two entries with
            // the same id fail here.
            EXPECT_TRUE(seen.insert(entry.id).second) << "twice: " << entry.id;
            EXPECT_TRUE(ids.count(entry.id)) << "unknown id " << entry.id;
            EXPECT_GT(std::strlen(entry.text), 0u) << entry.id;
            // LogMessage copies at most 255 bytes of a text.
            EXPECT_LE(std::strlen(entry.text), 255u) << entry.id;
            // Callers pass the same arguments whatever the language. A translation with other
            // conversions, or the same ones in another order, would make the formatting read
            // arguments of the wrong type.
            const char* english = LoadMessageText(static_cast<MessageId>(entry.id), platform::kLanguageEnglishUs);
            EXPECT_EQ(Conversions(entry.text), Conversions(english)) << entry.id;
        }
        // The checks inside the loop see only entries that exist; an id missing from a table is
        // caught by this comparison.
        EXPECT_EQ(seen, ids);
    }
}

TEST(MessageTable, TextsOfEachLanguage) {
    struct Text {
        MessageId id;
        uint16_t language;
        const char* text;
    };
    const Text texts[] = {
        {kMsgAwaitingConnections, platform::kLanguageEnglishUs, "Korvane is awaiting connections..."},
        {kMsgSendError, platform::kLanguageEnglishUs, "Winsock send error : %d."},
        {kMsgCouldNotInitialize, platform::kLanguageEnglishUs, "Could not initialize, error code %d. \n\n%s"},
        {kMsgDontKnow, platform::kLanguageEnglishUs, "Don't know what to do with %s."},
        {kMsgCompletedOk, platform::kLanguageChineseTraditional, "連線已成功地完成，已傳送 %lld 位元組。transferred."},
        {kMsgCompletedOk, platform::kLanguageChineseSimplified, "连接已成功地完成，已发送 %lld 字节。transferred."},
        {kMsgExiting, platform::kLanguageChineseTraditional, "Korvane 正在離開。"},
        {kMsgExiting, platform::kLanguageChineseSimplified, "Korvane 正在退出。"},
        {kMsgNoConfiguration, platform::kLanguageChineseSimplified, "无法找到配置文件。  \n%s  \n"},
        // A language without a table of its own speaks English.
        {kMsgSecureArea, 0x0407, "Secure Area"},
    };
    // Texts are compared byte for byte, so trailing blanks and line feeds count as part of them.
    for (const Text& t : texts) EXPECT_STREQ(LoadMessageText(t.id, t.language), t.text) << t.id;
    // An id in no table gives an empty string rather than a null pointer, so the result can be
    // used as a format without a check.
    EXPECT_STREQ(LoadMessageText(static_cast<MessageId>(1700), platform::kLanguageChineseTraditional), "");
}

TEST(ProcessLanguage, LocaleNamesMapToTheThreeTables) {
    struct Case {
        const char* name;
        uint16_t language;
    };
    // Dash and underscore both separate, and what follows a dot or an at sign does not count. Bare
    // "zh" means Simplified. The language part must be exactly "zh": "en_TW" and "zhx_TW" stay
    // English in spite of their region.
    const Case cases[] = {
        {"zh_TW.UTF-8", platform::kLanguageChineseTraditional},
        {"zh_HK", platform::kLanguageChineseTraditional},
        {"zh_MO.Big5@stroke", platform::kLanguageChineseTraditional},
        {"zh-Hant", platform::kLanguageChineseTraditional},
        {"zh_Hant_SG", platform::kLanguageChineseTraditional},
        {"zh_CN.UTF-8", platform::kLanguageChineseSimplified},
        {"zh_SG", platform::kLanguageChineseSimplified},
        {"zh", platform::kLanguageChineseSimplified},
        {"zh-Hans-HK", platform::kLanguageChineseTraditional},  // the region wins
        {"en_US.UTF-8", platform::kLanguageEnglishUs},
        {"en_TW", platform::kLanguageEnglishUs},
        {"C", platform::kLanguageEnglishUs},
        {"POSIX", platform::kLanguageEnglishUs},
        {"zhx_TW", platform::kLanguageEnglishUs},
        {"", platform::kLanguageEnglishUs},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::LanguageOfLocaleName(c.name), c.language) << c.name;
}

// Windows gives the user's language as a language id; the rule is the
// one of the locale names.
TEST(ProcessLanguage, LanguageIdsFollowTheRuleOfLocaleNames) {
    struct Case {
        uint16_t id;
        uint16_t language;
    };
    // The low ten bits of a Windows language id are the primary language and the rest the variant.
    // 0x0C04 and 0x0804 share primary language 0x04, Chinese, and differ in the variant; 0x0411
    // has 0x11 and so gets English.
    const Case cases[] = {
        {0x0404, platform::kLanguageChineseTraditional},  // zh-TW
        {0x0C04, platform::kLanguageChineseTraditional},  // zh-HK
        {0x1404, platform::kLanguageChineseTraditional},  // zh-MO
        {0x7C04, platform::kLanguageChineseTraditional},  // zh-Hant
        {0x0804, platform::kLanguageChineseSimplified},   // zh-CN
        {0x1004, platform::kLanguageChineseSimplified},   // zh-SG
        {0x0004, platform::kLanguageChineseSimplified},   // zh-Hans
        {0x0409, platform::kLanguageEnglishUs},
        {0x0407, platform::kLanguageEnglishUs},  // de-DE
        {0x0411, platform::kLanguageEnglishUs},  // ja-JP
        {0x0000, platform::kLanguageEnglishUs},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::LanguageOfLanguageId(c.id), c.language) << std::hex << c.id;
}

TEST(ProcessLanguage, FirstNonEmptyOfLcAllLcMessagesLang) {
    ScopedEnv all("LC_ALL", "");
    ScopedEnv messages("LC_MESSAGES", nullptr);
    // LANG is the last of the three to be asked, and here the only one that names a language.
    ScopedEnv lang("LANG", "zh_TW.UTF-8");
    EXPECT_EQ(platform::ProcessLanguage(), platform::kLanguageChineseTraditional);
    {
        // LC_MESSAGES now outranks LANG, which still says zh_TW.
        ScopedEnv set("LC_MESSAGES", "zh_CN.UTF-8");
        EXPECT_EQ(platform::ProcessLanguage(), platform::kLanguageChineseSimplified);
        // LC_ALL outranks both. English is a real choice here and not just the fallback, since the
        // two others name Chinese.
        ScopedEnv wins("LC_ALL", "en_GB.UTF-8");
        EXPECT_EQ(platform::ProcessLanguage(), platform::kLanguageEnglishUs);
    }
    // With no variable naming a language the result is English.
    ScopedEnv none("LANG", nullptr);
    EXPECT_EQ(platform::ProcessLanguage(), platform::kLanguageEnglishUs);
}

// The language of the environment reaches the file through LogMessage.
TEST(ProcessLanguage, LangSelectsTheTableOfTheLoggedLines) {
    ScopedEnv zone("TZ", "UTC0");
    // Both of these outrank LANG, so a value from the environment the tests run in would decide
    // instead of the cases below.
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedLogLevel level(2);
    struct Case {
        const char* lang;
        const char* line;
    };
    // A line is matched from the end of its stamp to its CR LF, so the full text must agree while
    // the time, which this test does not set, is left out.
    const Case cases[] = {
        {"zh_TW.UTF-8", "] 已接受連線來自 10.0.0.5。\r\n"},
        {"zh_CN.UTF-8", "] 已接受连接来自 10.0.0.5。\r\n"},
        {"en_US.UTF-8", "] Connection accepted from 10.0.0.5.\r\n"},
    };
    for (const Case& c : cases) {
        // Set before the log is built and used, so the whole life of the log falls under this
        // language.
        ScopedEnv lang("LANG", c.lang);
        ScratchDir dir;
        FakeClock clock;
        {
            EventLog log(dir.path.c_str(), "Korvane.log", "KV", "None", 0, &clock);
            LogMessage(&log, 2, kMsgConnectionAccepted, "10.0.0.5");
        }
        // The log has been destroyed by now, so the file is read in its finished state.
        EXPECT_NE(ReadFileText(dir.File("Korvane.log")).find(c.line), std::string::npos) << c.lang;
    }
}

}  // namespace
