/*
 * Flattens the process environment into one string and sets single variables in it.
 */
#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>

#include "platform/last_error.h"

extern char** environ;

namespace platform {

std::string EnvironmentBlock() {
    std::string block;
    if (environ == nullptr) return block;
    // A=1 and B=2 give "A=1\0B=2\0"; an empty entry ends the copy, as it would add a bare NUL.
    for (char** entry = environ; *entry != nullptr && **entry != '\0'; ++entry) {
        block.append(*entry);
        block.push_back('\0');
    }
    return block;
}

bool EnvironmentSet(const std::string& name, const std::string& value) {
    if (setenv(name.c_str(), value.c_str(), 1) == 0) return true;
    LastErrorSet(errno);
    return false;
}

}  // namespace platform
