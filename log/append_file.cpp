/*
 * Seeks to the end after a successful open; a failed open returns null.
 */
#include "log/append_file.h"

#include "platform/log_file.h"

FILE* OpenForAppend(const std::string& path) {
    FILE* file = platform::FileOpenAppend(path);
    if (file != nullptr) std::fseek(file, 0, SEEK_END);
    return file;
}
