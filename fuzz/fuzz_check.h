#pragma once
// What a fuzz target asserts about the code under test: a broken property
// aborts, so libFuzzer saves the input and the replay run fails.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

inline std::string FuzzText(const unsigned char* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

inline bool HoldsByte(std::string_view text, char byte) { return text.find(byte) != std::string_view::npos; }

// Splits the input at the first NUL byte: the parts feed two arguments.
inline void SplitAtNul(const std::string& text, std::string& first, std::string& second) {
    size_t nul = text.find('\0');
    first = text.substr(0, nul);
    second = nul == std::string::npos ? std::string() : text.substr(nul + 1);
}
