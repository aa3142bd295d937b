/*
 * Packs up to three bytes into 24 bits and emits them as four characters of six bits; empty input
 * gives empty output.
 */
#pragma once
// Standard base64 with '=' padding, as clients send Basic credentials.
#include <algorithm>
#include <string>

inline std::string Base64(const std::string& plain) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < plain.size(); i += 3) {
        size_t n = std::min<size_t>(3, plain.size() - i);
        unsigned v = 0;
        for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(plain[i + k]) : 0u);
        // n bytes need n + 1 characters: one byte gives two and "==".
        for (size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}
