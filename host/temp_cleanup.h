#pragma once
// Empties the temporary directory at startup: everything below it goes,
// the directory itself stays, and so do read-only files (no write bit)
// with the directories that hold them. Symbolic links are removed, never
// entered, and the file-system root is refused.
#include <string>

void CleanTempDirectory(const std::string& directory);
