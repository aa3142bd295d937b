#include "config/password_hash.h"

#include <array>
#include <atomic>
#include <mutex>
#include <random>

#include "config/sha256.h"
#include "platform/password.h"

namespace {

// A correct password is hashed once; its repeats cost a digest and a look
// through this short list. Only matches are remembered, so a wrong
// password always pays for a full hash.
class VerifiedPasswords {
public:
    VerifiedPasswords() {
        std::random_device random;
        for (int i = 0; i < 32; ++i) salt.push_back(static_cast<char>(random()));
    }

    // The salt is this process's own, so no one can prepare a password
    // whose digest meets a remembered one.
    Sha256Digest KeyOf(const std::string& password, const std::string& hash) const {
        return Sha256(salt + std::to_string(hash.size()) + ':' + hash + password);
    }

    bool Contains(const Sha256Digest& key) {
        std::lock_guard<std::mutex> guard(lock);
        for (size_t i = 0; i < count; ++i) {
            if (entries[i] == key) return true;
        }
        return false;
    }

    void Add(const Sha256Digest& key) {
        std::lock_guard<std::mutex> guard(lock);
        entries[next] = key;
        next = (next + 1) % entries.size();
        if (count < entries.size()) ++count;
    }

private:
    std::string salt;
    std::mutex lock;
    std::array<Sha256Digest, 64> entries{};
    size_t count = 0;
    size_t next = 0;
};

VerifiedPasswords& Verified() {
    static VerifiedPasswords verified;
    return verified;
}

std::atomic<unsigned long> computations{0};

}  // namespace

std::string HashPassword(const std::string& password) {
    return platform::CryptHashPassword(password);
}

bool VerifyPassword(const std::string& password, const std::string& hash) {
    if (hash.empty()) return password.empty();
    VerifiedPasswords& verified = Verified();
    Sha256Digest key = verified.KeyOf(password, hash);
    if (verified.Contains(key)) return true;
    ++computations;
    if (!platform::CryptVerifyPassword(password, hash)) return false;
    verified.Add(key);
    return true;
}

unsigned long PasswordHashComputations() {
    return computations.load();
}
