#pragma once
// Process entry: chooses service or background mode and runs it.
#include <string>

// commandLine: the program's arguments joined by single spaces.
int WinMain(const std::string& commandLine);
