// The message table in its three languages and the choice of language.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "log/event_log.h"
#include "log/log.h"
#include "log/message_table.h"
#include "log_test_util.h"
#include "platform/locale.h"

namespace {

// The reference list for the tables. A new message id has to be added here, and the count checked
// in the test below raised with it.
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
    // Only the character after '%' is recorded, so "%lld" is listed as "%l"; "%%" is literal text
    // and adds nothing.
    std::vector<std::string> found;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        // Moves onto the character after '%', so the second half of "%%" is not taken for the
        // start of another conversion.
        ++p;
        // A '%' at the very end stops the scan here; otherwise the loop would step past the
        // terminating NUL.
        if (*p == '\0') break;
        if (*p != '%') found.push_back(std::string("%") + *p);
    }
    return found;
}

// Pairs a table with a name that is used only to label failures.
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
    // Catches an id dropped from or added to the list without a decision about the count.
    ASSERT_EQ(std::size(kAllIds), 54u);
    std::set<int> ids(std::begin(kAllIds), std::end(kAllIds));
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.name);
        std::set<int> seen;
        for (int i = 0; i < language.table->count; ++i) {
            const MessageEntry& entry = language.table->entries[i];
            // insert reports false in second when the id was already there, which means a
            // duplicate entry.
            EXPECT_TRUE(seen.insert(entry.id).second) << "twice: " << entry.id;
            EXPECT_TRUE(ids.count(entry.id)) << "unknown id " << entry.id;
            EXPECT_GT(std::strlen(entry.text), 0u) << entry.id;
            // LogMessage copies at most 255 bytes of a text.
            EXPECT_LE(std::strlen(entry.text), 255u) << entry.id;
            // The English text is the yardstick. The arguments of a message are the same in every
            // language, so a translation with other or reordered conversions would read them as
            // the wrong types.
            const char* english = LoadMessageText(static_cast<MessageId>(entry.id), platform::LANG_ENGLISH_US);
            EXPECT_EQ(Conversions(entry.text), Conversions(english)) << entry.id;
        }
        // The loop sees only entries that exist; comparing the sets is what finds a missing id.
        EXPECT_EQ(seen, ids);
    }
}

TEST(MessageTable, TextsOfEachLanguage) {
    struct Text {
        MessageId id;
        uint16_t language;
        const char* text;
    };
    // The texts are compared exactly, including odd spacing such as "error : %d" and trailing
    // blanks.
    const Text texts[] = {
        {kMsgAwaitingConnections, platform::LANG_ENGLISH_US, "Korvane is awaiting connections..."},
        {kMsgSendError, platform::LANG_ENGLISH_US, "Winsock send error : %d."},
        {kMsgCouldNotInitialize, platform::LANG_ENGLISH_US, "Could not initialize, error code %d. \n\n%s"},
        {kMsgDontKnow, platform::LANG_ENGLISH_US, "Don't know what to do with %s."},
        {kMsgCompletedOk, platform::LANG_CHINESE_TRADITIONAL, "連線已成功地完成，已傳送 %lld 位元組。transferred."},
        {kMsgCompletedOk, platform::LANG_CHINESE_SIMPLIFIED, "连接已成功地完成，已发送 %lld 字节。transferred."},
        {kMsgExiting, platform::LANG_CHINESE_TRADITIONAL, "Korvane 正在離開。"},
        {kMsgExiting, platform::LANG_CHINESE_SIMPLIFIED, "Korvane 正在退出。"},
        {kMsgNoConfiguration, platform::LANG_CHINESE_SIMPLIFIED, "无法找到配置文件。  \n%s  \n"},
        // A language without a table of its own speaks English.
        {kMsgSecureArea, 0x0407, "Secure Area"},
    };
    for (const Text& t : texts) EXPECT_STREQ(LoadMessageText(t.id, t.language), t.text) << t.id;
    // An id that is in no table gives an empty string, not a null pointer.
    EXPECT_STREQ(LoadMessageText(static_cast<MessageId>(1700), platform::LANG_CHINESE_TRADITIONAL), "");
}

TEST(ProcessLanguage, LocaleNamesMapToTheThreeTables) {
    struct Case {
        const char* name;
        uint16_t language;
    };
    // The language part must be exactly "zh", so "zhx_TW" and "en_TW" are English. With "zh", the
    // regions TW, HK and MO or the script Hant select Traditional, and the other names here select
    // Simplified. An encoding after '.' or a modifier after '@' does not matter.
    const Case cases[] = {
        {"zh_TW.UTF-8", platform::LANG_CHINESE_TRADITIONAL},
        {"zh_HK", platform::LANG_CHINESE_TRADITIONAL},
        {"zh_MO.Big5@stroke", platform::LANG_CHINESE_TRADITIONAL},
        {"zh-Hant", platform::LANG_CHINESE_TRADITIONAL},
        {"zh_Hant_SG", platform::LANG_CHINESE_TRADITIONAL},
        {"zh_CN.UTF-8", platform::LANG_CHINESE_SIMPLIFIED},
        {"zh_SG", platform::LANG_CHINESE_SIMPLIFIED},
        {"zh", platform::LANG_CHINESE_SIMPLIFIED},
        {"zh-Hans-HK", platform::LANG_CHINESE_TRADITIONAL},  // the region wins
        {"en_US.UTF-8", platform::LANG_ENGLISH_US},
        {"en_TW", platform::LANG_ENGLISH_US},
        {"C", platform::LANG_ENGLISH_US},
        {"POSIX", platform::LANG_ENGLISH_US},
        {"zhx_TW", platform::LANG_ENGLISH_US},
        {"", platform::LANG_ENGLISH_US},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::LanguageOfLocaleName(c.name), c.language) << c.name;
}

TEST(ProcessLanguage, FirstNonEmptyOfLcAllLcMessagesLang) {
    // A variable that is set but empty is passed over, so LANG decides the first check.
    ScopedEnv all("LC_ALL", "");
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", "zh_TW.UTF-8");
    EXPECT_EQ(platform::ProcessLanguage(), platform::LANG_CHINESE_TRADITIONAL);
    {
        ScopedEnv set("LC_MESSAGES", "zh_CN.UTF-8");
        EXPECT_EQ(platform::ProcessLanguage(), platform::LANG_CHINESE_SIMPLIFIED);
        // LC_MESSAGES and LANG both ask for Chinese at this point, so an English result can only
        // come from LC_ALL.
        ScopedEnv wins("LC_ALL", "en_GB.UTF-8");
        EXPECT_EQ(platform::ProcessLanguage(), platform::LANG_ENGLISH_US);
    }
    // With no variable left to name a language, English is the fallback.
    ScopedEnv none("LANG", nullptr);
    EXPECT_EQ(platform::ProcessLanguage(), platform::LANG_ENGLISH_US);
}

// The language of the environment reaches the file through LogMessage.
TEST(ProcessLanguage, LangSelectsTheTableOfTheLoggedLines) {
    ScopedEnv zone("TZ", "UTC0");
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    // The message below is logged at level 2, so the level is set to match and does not depend on
    // other tests.
    ScopedLogLevel level(2);
    struct Case {
        const char* lang;
        const char* line;
    };
    // Each expected line starts at the "]" that closes the prefix, so the time stamp before it is
    // not compared.
    const Case cases[] = {
        {"zh_TW.UTF-8", "] 已接受連線來自 10.0.0.5。\r\n"},
        {"zh_CN.UTF-8", "] 已接受连接来自 10.0.0.5。\r\n"},
        {"en_US.UTF-8", "] Connection accepted from 10.0.0.5.\r\n"},
    };
    for (const Case& c : cases) {
        ScopedEnv lang("LANG", c.lang);
        // A new directory for each case, so a line written for an earlier language cannot satisfy
        // the search.
        ScratchDir dir;
        FakeClock clock;
        {
            // The log lives in its own block and is destroyed before the file is read back.
            EventLog log(dir.path.c_str(), "Korvane.log", "KV", "None", 0, &clock);
            LogMessage(&log, 2, kMsgConnectionAccepted, "10.0.0.5");
        }
        EXPECT_NE(ReadAll(dir.File("Korvane.log")).find(c.line), std::string::npos) << c.lang;
    }
}

}  // namespace
