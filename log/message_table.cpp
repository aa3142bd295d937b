/*
 * Looks a message up by linear scan of the table chosen for the language, then of the English one
 * if that gives nothing.
 */
#include "log/message_table.h"

#include "platform/locale.h"

namespace {

const char* Find(const MessageTable& table, int id) {
    for (int i = 0; i < table.count; ++i) {
        if (table.entries[i].id == id) return table.entries[i].text;
    }
    return nullptr;
}

}  // namespace

const MessageTable& MessageTableFor(uint16_t language) {
    switch (language) {
        case platform::kLanguageChineseTraditional: return kMessagesTraditional;
        case platform::kLanguageChineseSimplified: return kMessagesSimplified;
        default: return kMessagesEnglish;
    }
}

const char* LoadMessageText(MessageId id, uint16_t language) {
    // An entry whose text is null counts as missing too, so the search goes on.
    if (const char* text = Find(MessageTableFor(language), id)) return text;
    if (const char* text = Find(kMessagesEnglish, id)) return text;
    // Not null, because WriteLogMessage passes the result straight to strncpy.
    return "";
}

const char* LoadMessageText(MessageId id) {
    return LoadMessageText(id, platform::ProcessLanguage());
}
