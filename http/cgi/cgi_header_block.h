#pragma once
// The header block a CGI program writes before its body, and the HTTP/1.0
// response head the server makes of it. Pure functions: no I/O, no shared
// state, safe on any number of threads.
#include <cstddef>
#include <string>

#include "http/header_list.h"

// A program that writes this much without ending its header block gets no
// response; its output is drained.
constexpr size_t kCgiHeaderBlockLimit = 64 * 1024;

// Where a program's header block ends: the header text runs to textEnd, the
// body starts at bodyStart; both npos while the end has not been seen.
struct HeaderBlockEnd {
    size_t textEnd = std::string::npos;
    size_t bodyStart = std::string::npos;
    bool Found() const { return bodyStart != std::string::npos; }
};

// The end of the header block: the first line end at or after from that an
// empty line follows. Lines end in CR LF; with lfEnds also in LF alone, so
// "\n\n", "\r\n\n", "\n\r\n" and "\r\n\r\n" all end the block.
HeaderBlockEnd FindHeaderBlockEnd(const std::string& text, size_t from, bool lfEnds);

// Splits header text (the block without its closing line ends) into lines at runs
// of CR and LF. A line without ':' or with nothing but spaces and tabs after
// its first ':' is dropped; every other line is appended in order as the
// name before the colon (unchanged) and the value after the blanks.
void SplitCgiHeaders(const std::string& text, HeaderList& headers);

// The leading decimal number of a Status value: optional white space, an
// optional sign, digits; 0 when there are none, clamped to the int range.
int ParseStatusNumber(const std::string& value);

// The response head for the program's headers: the status line from Status
// (removed from headers), else 302 for a Location, else 200; then Server,
// Date (dateText), MIME-Version, Connection and the remaining headers in
// order, and the blank line. status receives the number the line carries.
std::string BuildCgiResponseHead(HeaderList& headers, const std::string& dateText, int& status);
