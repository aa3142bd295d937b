#pragma once
// The extension of a file name as the server reads it for MIME types,
// programs, extensions and batch files: the text after the last '.' of the
// whole path, whatever separators come before it.
#include <string_view>

// The text after the last '.'; empty when the path has none.
constexpr std::string_view FileExtension(std::string_view path) {
    const size_t dot = path.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
}
