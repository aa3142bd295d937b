#pragma once
// The message tables compiled into the server: every operator message in
// English, Chinese Traditional and Chinese Simplified (messages_*.cpp, one
// {id, "text"} entry a line, which the Windows build also reads to make its
// string resources). log/message_table.h chooses among them.
#include <iterator>

struct MessageEntry {
    int id;
    const char* text;  // UTF-8 printf format
};

struct MessageTable {
    const MessageEntry* entries;
    int count;
};

extern const MessageTable kMessagesEnglish;      // 0x0409
extern const MessageTable kMessagesTraditional;  // 0x0404
extern const MessageTable kMessagesSimplified;   // 0x0804
