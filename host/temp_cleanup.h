#pragma once
// Empties the temporary directory at startup: everything below it goes,
// the directory itself stays. Symbolic links are removed, never entered,
// and the file-system root is refused.
#include <string>

void CleanTempDirectory(const std::string& directory);
