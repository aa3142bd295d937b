#include "platform/password.h"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/last_error.h"

namespace platform {

namespace {

// The library's working area is large; one per call keeps calls on
// different threads apart.
std::unique_ptr<crypt_data> NewCryptData() {
    return std::make_unique<crypt_data>();  // zeroed, as the library asks
}

}  // namespace

std::string PasswordScheme() { return "crypt"; }

std::string PasswordHash(const std::string& password) {
    // crypt sees a C string: a NUL would silently shorten the password.
    if (password.find('\0') != std::string::npos) {
        LastErrorSet(EINVAL);
        return {};
    }
    if (password.size() > kMaxPasswordBytes) {
        LastErrorSet(ERANGE);
        return {};
    }
    int error = EINVAL;
    for (const char* prefix : {"$y$", "$6$"}) {
        char setting[CRYPT_GENSALT_OUTPUT_SIZE];
        // No random bytes given: the library draws them from the system.
        errno = 0;
        if (crypt_gensalt_rn(prefix, 0, nullptr, 0, setting, sizeof setting) == nullptr) {
            if (errno != 0) error = errno;
            continue;
        }
        auto data = NewCryptData();
        const char* hash = crypt_rn(password.c_str(), setting, data.get(), sizeof *data);
        if (hash != nullptr && hash[0] == '$') return hash;
        if (errno != 0) error = errno;
    }
    LastErrorSet(error);
    return {};
}

bool PasswordVerify(const std::string& password, const std::string& hash) {
    if (password.find('\0') != std::string::npos || hash.empty() || hash[0] != '$' ||
        hash.find('\0') != std::string::npos) {
        return false;
    }
    auto data = NewCryptData();
    const char* computed = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
    // A failure gives null or a text starting with '*', never the hash.
    if (computed == nullptr || computed[0] != '$') return false;
    size_t length = std::strlen(computed);
    if (length != hash.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < length; ++i) {
        difference |= static_cast<unsigned char>(computed[i] ^ hash[i]);
    }
    return difference == 0;
}

}  // namespace platform
