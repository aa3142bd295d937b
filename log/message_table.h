#pragma once
// The message table: every operator message in English, Chinese Traditional
// and Chinese Simplified (compiled in from resources/), chosen by the
// process language.
#include <cstdint>

#include "log/message_id.h"
#include "resources/messages.h"

// The table of a language id; English for any language without its own.
const MessageTable& MessageTableFor(uint16_t language);

// The text of id in the given language, falling back to English; an id that
// no table holds gives the empty text.
const char* LoadMessageText(MessageId id, uint16_t language);
// The same in the language of the process (platform::ProcessLanguage()).
const char* LoadMessageText(MessageId id);
