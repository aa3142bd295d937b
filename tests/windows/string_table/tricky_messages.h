#pragma once
// Message texts that test how the tables are turned into string resources.
#include "log/message_table.h"

extern const MessageTable kMessagesTricky;
