/*
 * Takes the name from the command line if it can, else from the executable path, then bounds its
 * length.
 */
#include "host/instance_choice.h"

#include "host/find_option.h"
#include "platform/path.h"

std::string ChooseInstanceName(const std::string& commandLine, const std::string& executablePath) {
    std::string name;
    const char* option = FindOption(commandLine.c_str(), "-p");
    if (option == nullptr) option = FindOption(commandLine.c_str(), "/p");
    // A bare "-p" falls back to the file name; "-pweb -x" gives "web -x".
    if (option != nullptr && option[2] != '\0' && option[2] != ' ') {
        name = option + 2;
    } else {
        name = platform::PathFileName(executablePath);
        name = name.substr(0, name.find('.'));
    }
    if (name.size() > kMaxInstanceName) name.resize(kMaxInstanceName);
    return name;
}
