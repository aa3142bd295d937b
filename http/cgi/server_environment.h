#pragma once
// The server's own environment, captured once at startup, that heads every
// CGI program's environment block.
#include <string>

// NAME=value\0 strings in the system's order, without the closing NUL.
extern std::string ServerEnvironment;

void CaptureServerEnvironment();
