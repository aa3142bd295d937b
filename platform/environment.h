#pragma once
// The process's environment variables.
#include <string>

namespace platform {

// The process environment as NAME=value\0 strings in the system's order,
// without the NUL that would close the block.
std::string EnvironmentBlock();
// Sets a variable of this process (and of the programs it starts from now
// on); false with the last error set when the system refused.
bool EnvironmentSet(const std::string& name, const std::string& value);

}  // namespace platform
