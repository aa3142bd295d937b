/*
 * Extends a begun response head in place, leaving its closing blank line to the caller.
 */
#include "base/standard_headers.h"

#include "base/server_software.h"

void AppendStandardHeaders(std::string& head, std::string_view dateText) {
    head += "Server: " KORVANE_SERVER_SOFTWARE "\r\nDate: ";
    head += dateText;
    head += "\r\nMIME-Version: 1.0\r\n";
}
