#pragma once
// The process's environment variables.
#include <string>

namespace platform {

// The process environment as NAME=value\0 strings in the system's order,
// without the NUL that would close the block.
std::string EnvironmentBlock();

}  // namespace platform
