#pragma once
// The pure pieces of reading a request head: what a request line and a
// header line hold. ReadRequest hands them the lines it reads from the
// client (without their line ends) and raises 400 for a line they refuse;
// tests and the fuzz target hand them bytes. No I/O, no shared state.
#include <string>
#include <string_view>

#include "http/header_list.h"

// The request line as the access log shows it: up to a bare CR, if any.
std::string_view LoggedRequestLine(std::string_view line);

enum class RequestLineForm {
    WithHeaders,  // a space follows the target: header lines follow
    Simple,       // nothing follows the target: no header lines
    Refused,      // 400
};

// Splits a request line into the method (up to the first space), the URL
// (to the next space or '?', "%XY" with two hexadecimal digits decoded to
// its byte, '+' kept) and the query string (after the '?', to the next
// space, kept as sent; empty without a '?'). Refused for a bare CR or a
// NUL byte in the line, for a line without a space (method then holds the
// whole line) and for a URL that decodes to a NUL byte.
RequestLineForm ParseRequestLine(std::string_view line, std::string& method, std::string& url,
                                 std::string& queryString);

// One header line that is not the empty one: appended to headers as the
// name up to the first ':' (unchanged) and the value after the blanks and
// tabs behind it; a line without ':' or without a value is skipped. False
// (nothing appended) for a bare CR or a NUL byte in the line.
bool ParseHeaderLine(std::string_view line, HeaderList& headers);
