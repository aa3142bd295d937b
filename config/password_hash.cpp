#include "config/password_hash.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "config/sha256.h"
#include "platform/password.h"

namespace {

using Clock = std::chrono::steady_clock;

// A hash costs tens of milliseconds of a core and, with yescrypt, 16 MiB:
// anyone can ask for one by sending a wrong password, so only a few run at
// once, and a flood of guesses costs a bounded share of the machine.
constexpr int kMaxHashesAtOnce = 4;

int HashesAtOnce() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(cores), 1, kMaxHashesAtOnce);
}

// Remembered results and the turns of the hashes, under one lock. Keys are
// digests salted with this process's own random salt, so no one can
// prepare a credential whose key meets a remembered one, and no password is
// kept in memory.
class Verification {
public:
    Verification() : limit(HashesAtOnce()) {
        std::random_device random;
        for (int i = 0; i < 32; ++i) salt.push_back(static_cast<char>(random()));
    }

    Sha256Digest KeyOf(const std::string& user, const std::string& expectedUser, const std::string& password,
                       const std::string& hash) const {
        std::string data = salt;
        // Each part with its length, so no two credentials give one text.
        for (const std::string* part : {&user, &expectedUser, &hash}) {
            data += std::to_string(part->size());
            data += ':';
            data += *part;
        }
        data += password;
        return Sha256(data);
    }

    // A refused guess is remembered for refusalMemory: a repeat costs no
    // new hash.
    bool Verify(const Sha256Digest& key, bool userMatches, const std::string& password, const std::string& hash,
                Clock::duration turnWait, Clock::duration refusalMemory) {
        std::unique_lock<std::mutex> guard(lock);
        const Clock::time_point deadline = Clock::now() + turnWait;
        for (;;) {
            if (Contains(matches, key)) return true;
            if (RefusedRecently(key, refusalMemory)) return false;
            // The same credential already being hashed: its result serves
            // this request too.
            const bool pending = std::find(inProgress.begin(), inProgress.end(), key) != inProgress.end();
            if (!pending && active < limit) break;
            if (turns.wait_until(guard, deadline) == std::cv_status::timeout) return false;
        }
        ++active;
        peak = std::max(peak, active);
        inProgress.push_back(key);
        guard.unlock();

        ++computations;
        const bool passwordMatches = platform::PasswordVerify(password, hash);
        const bool ok = userMatches && passwordMatches;

        guard.lock();
        --active;
        inProgress.erase(std::find(inProgress.begin(), inProgress.end(), key));
        if (ok) {
            matches[nextMatch] = key;
            nextMatch = (nextMatch + 1) % matches.size();
            matchCount = std::min(matchCount + 1, matches.size());
        } else {
            refusals[nextRefusal] = {key, Clock::now()};
            nextRefusal = (nextRefusal + 1) % refusals.size();
        }
        guard.unlock();
        turns.notify_all();
        return ok;
    }

    std::atomic<unsigned long> computations{0};

    int Peak() {
        std::lock_guard<std::mutex> guard(lock);
        return peak;
    }

    const int limit;

private:
    struct Refusal {
        Sha256Digest key{};
        Clock::time_point when{};
    };

    bool Contains(const std::array<Sha256Digest, 64>& keys, const Sha256Digest& key) const {
        for (size_t i = 0; i < matchCount; ++i) {
            if (keys[i] == key) return true;
        }
        return false;
    }

    bool RefusedRecently(const Sha256Digest& key, Clock::duration memory) const {
        const Clock::time_point since = Clock::now() - memory;
        for (const Refusal& refusal : refusals) {
            if (refusal.when > since && refusal.key == key) return true;
        }
        return false;
    }

    std::string salt;
    std::mutex lock;
    std::condition_variable turns;
    int active = 0;
    int peak = 0;
    std::vector<Sha256Digest> inProgress;
    std::array<Sha256Digest, 64> matches{};
    size_t matchCount = 0;
    size_t nextMatch = 0;
    std::array<Refusal, 1024> refusals{};
    size_t nextRefusal = 0;
};

Verification& TheVerification() {
    static Verification verification;
    return verification;
}

bool IsCryptHash(const std::string& hash) {
    return !hash.empty() && hash[0] == '$';
}

}  // namespace

std::string HashPassword(const std::string& password) {
    return platform::PasswordHash(password);
}

bool VerifyCredentials(const std::string& user, bool userMatches, const std::string& expectedUser,
                       const std::string& password, const std::string& hash, const ServerTimings& timings) {
    if (hash.empty()) return userMatches && password.empty();
    if (!IsCryptHash(hash)) return false;
    Verification& verification = TheVerification();
    return verification.Verify(verification.KeyOf(user, expectedUser, password, hash), userMatches, password, hash,
                               std::chrono::milliseconds(timings.passwordTurnWaitMs),
                               std::chrono::milliseconds(timings.passwordRefusalMemoryMs));
}

bool VerifyPassword(const std::string& password, const std::string& hash) {
    return VerifyCredentials("", true, "", password, hash, ServerTimings());
}

unsigned long PasswordHashComputations() {
    return TheVerification().computations.load();
}

int PasswordHashesAtOncePeak() {
    return TheVerification().Peak();
}

int PasswordHashesAtOnceLimit() {
    return TheVerification().limit;
}
