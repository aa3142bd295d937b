#pragma once
// The header lines every response head of the server carries right after
// its status line, whichever responder makes it (error pages, static files,
// CGI programs): Server, Date and MIME-Version.
#include <string>
#include <string_view>

// Appends "Server: <name/release>", "Date: <dateText>" and
// "MIME-Version: 1.0", each ended by CR LF.
void AppendStandardHeaders(std::string& head, std::string_view dateText);
