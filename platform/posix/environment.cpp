#include "platform/environment.h"

extern char** environ;

namespace platform {

std::string EnvironmentBlock() {
    std::string block;
    if (environ == nullptr) return block;
    for (char** entry = environ; *entry != nullptr && **entry != '\0'; ++entry) {
        block.append(*entry);
        block.push_back('\0');
    }
    return block;
}

}  // namespace platform
