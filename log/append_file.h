#pragma once
// Log files are opened for appending in binary mode, close-on-exec so that
// no CGI program inherits them, positioned at their end so that the stream
// position is the file's length. A new one is created with mode 0640: it
// holds what clients sent.
#include <cstdio>
#include <string>

// Null when the file cannot be opened.
FILE* OpenForAppend(const std::string& path);
