#pragma once
// Command-line option search as the process entry does it: anywhere in the
// text, also inside another word, letters compared ignoring ASCII case.

// The first occurrence of option in text, or null.
const char* FindOption(const char* text, const char* option);
