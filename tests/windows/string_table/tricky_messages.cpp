// Texts that a resource script spells otherwise than C++ does, or that a
// careless conversion would change: quotes, backslashes, percent signs,
// control characters, characters outside the Basic Multilingual Plane, and
// the first and last identifiers of a block of sixteen.
#include "tricky_messages.h"

namespace {

constexpr MessageEntry kEntries[] = {
    {1, "100% sure: %d%% of \"quoted\" words"},
    {2, "C:\\Program Files\\Korvane\\ and a trailing backslash \\"},
    {3, "\\\"a backslash before a quote\\\""},
    {4, "tab\there, line feed\nand carriage return\r\n"},
    {5, "it's 'single' quoted"},
    {6, "semicolon; [brackets] {braces} ${not_a_variable} @at@ #hash // not a comment /* nor this */"},
    {7, "繁體 简体 日本語 한국어 😀 𝄞"},
    {15, "last of the first block"},
    {16, "first of the second block"},
    {65535, "the largest identifier"},
};

}  // namespace

constinit const MessageTable kMessagesTricky = {kEntries, static_cast<int>(std::size(kEntries))};
