// Password hashes with the system's cryptography (CNG): PBKDF2 over
// HMAC-SHA-256 with a random salt, stored as
//   $pbkdf2-sha256$<iterations>$<salt>$<hash>
// with salt and hash in base64 without padding. Windows has no crypt
// library; a hash of another method (a "$y$" or "$6$" hash from a POSIX
// hive) is never checked here and matches no password.
#include "platform/password.h"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <winternl.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {

namespace {

constexpr char kScheme[] = "pbkdf2-sha256";
// What one hash costs a core (a fifth of a second with an optimised
// SHA-256): a guess at a stolen hive is as dear; verified pairs are
// remembered above the layer, so a client pays it once.
constexpr unsigned long kIterations = 600000;
// More than any hash this twin writes takes; a hand-made value asking for
// more would hold a worker for minutes.
constexpr unsigned long kMostIterations = 10000000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kMostSaltBytes = 64;
constexpr size_t kHashBytes = 32;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool Fail(DWORD code) {
    ::SetLastError(code);
    return false;
}

bool FailStatus(NTSTATUS status) { return Fail(::RtlNtStatusToDosError(status)); }

std::string Base64(const unsigned char* bytes, size_t size) {
    std::string out;
    uint32_t bits = 0;
    int pending = 0;
    for (size_t i = 0; i < size; ++i) {
        bits = (bits << 8) | bytes[i];
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            out.push_back(kAlphabet[(bits >> pending) & 63]);
        }
        bits &= (1u << pending) - 1;
    }
    if (pending > 0) out.push_back(kAlphabet[(bits << (6 - pending)) & 63]);
    return out;
}

// Only the text Base64 makes: alphabet characters, no padding, zero fill
// bits, so one stored form stands for one byte string.
bool FromBase64(std::string_view text, std::string& bytes) {
    if (text.size() % 4 == 1) return false;
    bytes.clear();
    uint32_t bits = 0;
    int pending = 0;
    for (char c : text) {
        const char* at = std::char_traits<char>::find(kAlphabet, 64, c);
        if (at == nullptr) return false;
        bits = (bits << 6) | static_cast<uint32_t>(at - kAlphabet);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            bytes.push_back(static_cast<char>((bits >> pending) & 0xff));
        }
        bits &= (1u << pending) - 1;
    }
    return bits == 0;
}

// Decimal digits without a leading zero, within 1 to kMostIterations.
bool ParseIterations(std::string_view text, unsigned long& count) {
    if (text.empty() || text.size() > 8 || text[0] == '0') return false;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > kMostIterations) return false;
    count = value;
    return true;
}

bool Derive(const std::string& password, const std::string& salt, unsigned long iterations,
            std::array<unsigned char, kHashBytes>& hash) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    NTSTATUS status =
        ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (status < 0) return FailStatus(status);
    // The empty password is a key of no bytes; the call still wants a
    // pointer.
    unsigned char none = 0;
    PUCHAR key = password.empty() ? &none : reinterpret_cast<PUCHAR>(const_cast<char*>(password.data()));
    PUCHAR saltBytes = reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data()));
    status = ::BCryptDeriveKeyPBKDF2(algorithm, key, static_cast<ULONG>(password.size()), saltBytes,
                                     static_cast<ULONG>(salt.size()), iterations, hash.data(),
                                     static_cast<ULONG>(hash.size()), 0);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    return status >= 0 || FailStatus(status);
}

// The stored form's parts; false for anything else.
bool ParseHash(std::string_view hash, unsigned long& iterations, std::string& salt, std::string& expected) {
    const std::string prefix = std::string("$") + kScheme + "$";
    if (hash.substr(0, prefix.size()) != prefix) return false;
    hash.remove_prefix(prefix.size());
    const size_t first = hash.find('$');
    if (first == std::string_view::npos) return false;
    const size_t second = hash.find('$', first + 1);
    if (second == std::string_view::npos) return false;
    return ParseIterations(hash.substr(0, first), iterations) &&
           FromBase64(hash.substr(first + 1, second - first - 1), salt) && !salt.empty() &&
           salt.size() <= kMostSaltBytes && FromBase64(hash.substr(second + 1), expected) &&
           expected.size() == kHashBytes;
}

}  // namespace

std::string PasswordScheme() { return kScheme; }

std::string PasswordHash(const std::string& password) {
    if (password.find('\0') != std::string::npos || password.size() > kMaxPasswordBytes) {
        Fail(ERROR_INVALID_PARAMETER);
        return {};
    }
    std::array<unsigned char, kSaltBytes> salt;
    const NTSTATUS status = ::BCryptGenRandom(nullptr, salt.data(), static_cast<ULONG>(salt.size()),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
        FailStatus(status);
        return {};
    }
    std::array<unsigned char, kHashBytes> hash;
    const std::string saltText(reinterpret_cast<const char*>(salt.data()), salt.size());
    if (!Derive(password, saltText, kIterations, hash)) return {};
    return std::string("$") + kScheme + "$" + std::to_string(kIterations) + "$" + Base64(salt.data(), salt.size()) +
           "$" + Base64(hash.data(), hash.size());
}

bool PasswordVerify(const std::string& password, const std::string& hash) {
    if (password.find('\0') != std::string::npos || password.size() > kMaxPasswordBytes) return false;
    unsigned long iterations = 0;
    std::string salt;
    std::string expected;
    if (!ParseHash(hash, iterations, salt, expected)) return false;
    std::array<unsigned char, kHashBytes> computed;
    if (!Derive(password, salt, iterations, computed)) return false;
    // Every byte is compared, whichever differs first.
    unsigned char difference = 0;
    for (size_t i = 0; i < kHashBytes; ++i) {
        difference |= static_cast<unsigned char>(computed[i] ^ static_cast<unsigned char>(expected[i]));
    }
    return difference == 0;
}

}  // namespace platform
