#pragma once
// The English message texts the tests look for in the event log, and a
// check that texts appear in a given order.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "log/message_id.h"
#include "log/message_table.h"
#include "support/text_search.h"

// The English text of a message up to its first placeholder.
inline std::string MessageStart(MessageId id) {
    std::string text = LoadMessageText(id, 0x0409);
    return text.substr(0, text.find('%'));
}

// The English text of a message with its placeholders filled. (The id is
// taken as an int: va_start on a parameter of enumeration type is undefined.)
inline std::string MessageText(int id, ...) {
    char text[512];
    va_list args;
    va_start(args, id);
    std::vsnprintf(text, sizeof text, LoadMessageText(static_cast<MessageId>(id), 0x0409), args);
    va_end(args);
    return text;
}

// Every text occurs in log, each after the one before it.
inline ::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& text : texts) {
        size_t found = log.find(text, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "\"" << text << "\" missing after offset " << at << " in:\n" << log;
        }
        at = found + text.size();
    }
    return ::testing::AssertionSuccess();
}

// The child speaks English whatever the test machine's locale.
inline const char* kEnglish = "LC_ALL=C";
