#pragma once
// Which instance a process is: the name given with -p or /p, else the
// executable's base name.
#include <cstddef>
#include <string>

// The instance name has room for this many characters; a longer one is cut.
constexpr size_t kMaxInstanceName = 63;

// "-p" (else "/p") directly followed by a name gives everything from there
// to the end of the command line; otherwise the executable's file name
// without its directory, cut at its first '.'.
std::string ChooseInstanceName(const std::string& commandLine, const std::string& executablePath);
