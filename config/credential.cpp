#include "config/credential.h"

#include <string_view>

#include "config/base64_alphabet.h"
#include "config/password_hash.h"
#include "config/registry_store.h"

// A fixed permutation of the byte values, made once by shuffling 0..255 with
// a small xorshift generator. Stored forms depend on it: never change it.
const uint8_t ScrambleTable[256] = {
    0xec, 0x4c, 0x20, 0x4f, 0x3f, 0xd2, 0xf1, 0xd5, 0xd6, 0x10, 0x56, 0xcc, 0x23, 0x1c, 0xa2, 0xb3,
    0x61, 0x6e, 0x76, 0x64, 0x69, 0xb6, 0x4d, 0x12, 0x6a, 0xb2, 0x14, 0xfa, 0x42, 0x49, 0x8b, 0x53,
    0xa6, 0xc6, 0x27, 0x24, 0x01, 0x50, 0xdb, 0xe0, 0xaf, 0x40, 0x6f, 0xcb, 0x96, 0x8a, 0x81, 0x98,
    0x59, 0x1e, 0x32, 0x35, 0xd7, 0xe1, 0x17, 0x78, 0x03, 0xa9, 0x4b, 0x77, 0xd1, 0x18, 0x39, 0x5c,
    0xf8, 0x37, 0x79, 0x65, 0x2c, 0x99, 0x2d, 0x97, 0x8f, 0x84, 0x5e, 0xa3, 0x9e, 0x9c, 0x75, 0x5a,
    0x06, 0x55, 0x7b, 0xa0, 0x2a, 0x41, 0xcf, 0x9b, 0x47, 0xea, 0xbc, 0x48, 0xe7, 0xf0, 0xd4, 0xaa,
    0x94, 0x9f, 0x85, 0x3e, 0xdc, 0x60, 0xf4, 0x1a, 0x16, 0x89, 0x2e, 0xed, 0x68, 0xa8, 0x00, 0x7a,
    0x6d, 0x57, 0x82, 0xd3, 0x7c, 0xbb, 0x38, 0x9d, 0xd0, 0xe2, 0x0c, 0x73, 0xde, 0x90, 0xa7, 0x44,
    0x22, 0x51, 0x08, 0x6b, 0x05, 0xc7, 0x1d, 0x33, 0x3b, 0xba, 0x86, 0xa4, 0x04, 0x83, 0x62, 0x5f,
    0x7d, 0x93, 0xc8, 0xf6, 0xb4, 0xc3, 0xad, 0x25, 0xf9, 0x9a, 0x66, 0x45, 0xbd, 0x13, 0xc0, 0x3a,
    0x07, 0x80, 0x71, 0x1f, 0x63, 0xab, 0xf7, 0x2b, 0xfc, 0xe9, 0x54, 0xbf, 0xff, 0x52, 0x74, 0x43,
    0x8d, 0x02, 0x0e, 0xee, 0xd8, 0xcd, 0xbe, 0xc5, 0x09, 0xfd, 0x88, 0x8c, 0xeb, 0x34, 0xc1, 0x36,
    0xdd, 0xf3, 0x28, 0x8e, 0x72, 0xae, 0xda, 0xca, 0xe4, 0xce, 0x3c, 0x46, 0x95, 0x19, 0xc2, 0x7e,
    0x87, 0x0a, 0x70, 0xac, 0x58, 0x7f, 0x11, 0x29, 0x4e, 0x2f, 0xa5, 0xf2, 0x91, 0x0b, 0x67, 0x1b,
    0xb7, 0x15, 0xb8, 0x5d, 0xb0, 0xef, 0x30, 0xd9, 0xfe, 0x6c, 0xc9, 0xe6, 0xe5, 0x0d, 0xf5, 0x4a,
    0xb5, 0xe3, 0xc4, 0x3d, 0xdf, 0xb9, 0xe8, 0xb1, 0x31, 0xfb, 0x0f, 0x21, 0xa1, 0x92, 0x5b, 0x26,
};

namespace {

// The autokey XOR runs the same way in both directions: the key of each
// byte is the scrambled byte before it.
std::string Scramble(const std::string& plain) {
    std::string out(plain.size(), '\0');
    auto key = static_cast<uint8_t>(plain.size() % 256);
    for (size_t i = 0; i < plain.size(); ++i) {
        auto c = static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) ^ ScrambleTable[key]);
        out[i] = static_cast<char>(c);
        key = c;
    }
    return out;
}

std::string Unscramble(const std::string& scrambled) {
    std::string out(scrambled.size(), '\0');
    auto key = static_cast<uint8_t>(scrambled.size() % 256);
    for (size_t i = 0; i < scrambled.size(); ++i) {
        auto c = static_cast<uint8_t>(scrambled[i]);
        out[i] = static_cast<char>(c ^ ScrambleTable[key]);
        key = c;
    }
    return out;
}

// The text is "user:password". A password that an operator entered in the
// marked plain form is hashed unless it is empty or the wildcard "*"; a
// stored one is already a crypt hash ("$...") unless it is a reversible
// legacy form.
bool NeedsHash(const std::string& text, bool entered) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::string_view password = std::string_view(text).substr(colon + 1);
    if (password.empty() || password == "*") return false;
    return entered || password[0] != '$';
}

// "user:" and a hash of the password; false when no hash could be made.
bool HashInPlace(std::string& text) {
    size_t colon = text.find(':');
    std::string hash = HashPassword(text.substr(colon + 1));
    if (hash.empty()) return false;
    text = text.substr(0, colon + 1) + hash;
    return true;
}

}  // namespace

std::string EncodeCredential(const std::string& plain) {
    std::string scrambled = Scramble(plain);
    std::string out;
    out.reserve((scrambled.size() * 8 + 5) / 6);
    uint32_t bits = 0;
    int pending = 0;
    for (char c : scrambled) {
        bits = (bits << 8) | static_cast<uint8_t>(c);
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            out.push_back(kBase64Alphabet[(bits >> pending) & 63]);
        }
        bits &= (1u << pending) - 1;
    }
    if (pending > 0) out.push_back(kBase64Alphabet[(bits << (6 - pending)) & 63]);
    return out;
}

std::string DecodeCredential(const std::string& stored) {
    std::string scrambled;
    uint32_t bits = 0;
    int pending = 0;
    for (char c : stored) {
        // Characters outside the alphabet ("=" padding, blanks or line
        // breaks of a hand-edited value) carry no bits and are skipped.
        int index = Base64Value(static_cast<unsigned char>(c));
        if (index < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(index);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            scrambled.push_back(static_cast<char>((bits >> pending) & 0xff));
        }
        bits &= (1u << pending) - 1;
    }
    std::string plain = Unscramble(scrambled);
    size_t nul = plain.find('\0');
    if (nul != std::string::npos) plain.resize(nul);
    return plain;
}

std::string GetCredentialText(const std::string& key, const std::string& name) {
    std::string stored;
    if (!ReadString(key, name, stored)) {
        WriteString(key, name, "");
        return {};
    }
    if (stored.empty()) return stored;
    const bool entered = stored[0] == '-';
    std::string text;
    if (entered) {
        text = stored.substr(1);
        size_t nul = text.find('\0');
        if (nul != std::string::npos) text.resize(nul);
    } else {
        text = DecodeCredential(stored);
        if (!NeedsHash(text, false)) return text;
    }
    if (NeedsHash(text, entered) && !HashInPlace(text)) {
        // The value stays as it is and is converted on a later read; this
        // time the password is one that no client can give.
        return text.substr(0, text.find(':') + 1) + "!";
    }
    // A failed write leaves the old value, which is converted again next time.
    WriteString(key, name, EncodeCredential(text));
    return text;
}

bool ReadFinalCredentialText(const std::string& key, const std::string& name, std::string& text) {
    std::string stored;
    if (!ReadString(key, name, stored)) return false;
    if (stored.empty() || stored[0] == '-') {
        text.clear();
        return stored.empty();
    }
    text = DecodeCredential(stored);
    return !NeedsHash(text, false);
}
