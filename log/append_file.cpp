#include "log/append_file.h"

FILE* OpenForAppend(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "abe");
    if (file != nullptr) std::fseek(file, 0, SEEK_END);
    return file;
}
