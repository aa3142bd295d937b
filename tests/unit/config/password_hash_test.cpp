// Password hashes: salted, verified exactly, and cheap to verify again.
#include <crypt.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "config/password_hash.h"
#include "config/sha256.h"
#include "platform/password.h"

namespace {

// The tests go from single calls to many threads: what a hash looks like and which passwords it
// accepts, then how often one is really computed, and last the SHA-256 digests. Where the cost
// matters, a test reads PasswordHashComputations first and compares its growth, because the count
// runs on from test to test. Such a test makes its hashes before that first reading, so that they
// cannot disturb the difference.
std::string Hex(const Sha256Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        // The high four bits come first: 0xe3 gives digits[14] and digits[3], "e3".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace

TEST(PasswordHash, HashesAreSaltedAndInTheCryptFormat) {
    std::string first = HashPassword("correct horse");
    std::string second = HashPassword("correct horse");
    ASSERT_FALSE(first.empty());
    // rfind from position 0 can match only at the start, so this tests a prefix.
    EXPECT_TRUE(first.rfind("$y$", 0) == 0 || first.rfind("$6$", 0) == 0) << first;
    EXPECT_NE(first, second) << "each hash has its own salt";
    EXPECT_EQ(first.find("correct"), std::string::npos);
    EXPECT_TRUE(VerifyPassword("correct horse", first));
    EXPECT_TRUE(VerifyPassword("correct horse", second));
}

TEST(PasswordHash, OnlyTheExactPasswordMatches) {
    const std::string hash = HashPassword("Secret:with colon");
    // The last text is given its length, 17 characters plus the NUL and the "x". Without it the
    // string would end at the NUL and be the right password.
    const std::string wrongs[] = {"secret:with colon", "Secret:with colo", "Secret:with colon ", "", "*",
                                  std::string("Secret:with colon\0x", 19)};
    for (const std::string& wrong : wrongs) {
        EXPECT_FALSE(VerifyPassword(wrong, hash)) << wrong;
    }
    EXPECT_TRUE(VerifyPassword("Secret:with colon", hash));
    EXPECT_TRUE(HashPassword(std::string("a\0b", 3)).empty()) << "a NUL would shorten the password";
}

TEST(PasswordHash, TextsThatAreNoHashMatchNothing) {
    // A stored text that is not a crypt hash is never compared as plain text.
    EXPECT_FALSE(VerifyPassword("secret", "secret"));
    // "!" is what the credential text holds in place of a hash when an entered password was too
    // long, so typing it must not let anyone in.
    EXPECT_FALSE(VerifyPassword("!", "!"));
    EXPECT_FALSE(VerifyPassword("x", "$y$broken"));
    // "*0" is what crypt itself returns on failure; it must not pass for a hash.
    EXPECT_FALSE(VerifyPassword("x", "*0"));
    // The empty hash is the empty password.
    EXPECT_TRUE(VerifyPassword("", ""));
    EXPECT_FALSE(VerifyPassword("x", ""));
}

TEST(PasswordHash, OlderMethodsStillVerify) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    ASSERT_NE(crypt_gensalt_rn("$6$", 0, nullptr, 0, setting, sizeof setting), nullptr);
    // crypt_rn works in this buffer and its result points into it, so data has to live until the
    // hash is copied into a string.
    struct crypt_data data {};
    const char* sha512 = crypt_rn("old secret", setting, &data, sizeof data);
    ASSERT_NE(sha512, nullptr);
    std::string hash = sha512;
    EXPECT_TRUE(VerifyPassword("old secret", hash));
    EXPECT_FALSE(VerifyPassword("old secreT", hash));
    EXPECT_TRUE(platform::PasswordVerify("old secret", hash));
}

TEST(PasswordHash, ARepeatedPasswordIsNotHashedAgain) {
    const std::string hash = HashPassword("repeat me");
    // The same password under another salt: a memory that looked at the password alone would
    // answer for this hash too, and the count would stop at 2 instead of reaching 3.
    const std::string other = HashPassword("repeat me");
    unsigned long start = PasswordHashComputations();
    ASSERT_TRUE(VerifyPassword("repeat me", hash));
    EXPECT_EQ(PasswordHashComputations(), start + 1);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(VerifyPassword("repeat me", hash));
    EXPECT_EQ(PasswordHashComputations(), start + 1);
    // A wrong password is hashed once too, and refused again from memory;
    // a remembered pair never vouches for another password or another hash.
    EXPECT_FALSE(VerifyPassword("repeat me!", hash));
    EXPECT_FALSE(VerifyPassword("repeat me!", hash));
    EXPECT_EQ(PasswordHashComputations(), start + 2);
    EXPECT_TRUE(VerifyPassword("repeat me", other));
    EXPECT_EQ(PasswordHashComputations(), start + 3);
    EXPECT_FALSE(VerifyPassword("repeat me!", other));
    EXPECT_EQ(PasswordHashComputations(), start + 4);
}

// The refusal memory is the timings' own: once it has passed, the same
// wrong guess costs a hash again.
TEST(PasswordHash, ARefusalIsRememberedForTheTimingsRefusalMemory) {
    const std::string hash = HashPassword("remembered");
    ServerTimings timings;
    // Short enough to wait out, yet the first two guesses must both fall within it. The sleep of
    // 300 ms then leaves 100 ms to spare.
    timings.passwordRefusalMemoryMs = 200;
    const unsigned long start = PasswordHashComputations();
    EXPECT_FALSE(VerifyCredentials("eve", true, "eve", "a guess", hash, timings));
    EXPECT_FALSE(VerifyCredentials("eve", true, "eve", "a guess", hash, timings));
    EXPECT_EQ(PasswordHashComputations(), start + 1) << "refused again from memory";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(VerifyCredentials("eve", true, "eve", "a guess", hash, timings));
    EXPECT_EQ(PasswordHashComputations(), start + 2) << "hashed again once the memory has passed";
}

TEST(PasswordHash, ThreadsVerifyAtOnce) {
    const std::string hash = HashPassword("shared");
    std::atomic<int> matches{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is shared by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                if (VerifyPassword("shared", hash)) ++matches;
                // The guesses run from "shared0" to "shared7", so each thread mixes a right
                // password with a wrong one of its own. Eight threads of five turns give 40 of
                // each.
                if (!VerifyPassword("shared" + std::to_string(t), hash)) ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(matches.load(), 40);
    EXPECT_EQ(mismatches.load(), 40);
}

// Many clients at once: never more hashes at a time than the limit (one
// per core, four at most), and one credential asked for by all of them at
// once is hashed once.
TEST(PasswordHash, HashesAtOnceAreBoundedAndSharedByTheSameGuess) {
    const std::string hash = HashPassword("the right one");
    const int limit = PasswordHashesAtOnceLimit();
    EXPECT_GE(limit, 1);
    EXPECT_LE(limit, 4);
    constexpr int kThreads = 24;
    // Starts all the clients, waits for them and checks that each was refused. The hash counts are
    // left to the caller, since they differ between the two kinds of flood.
    auto flood = [&](bool sameGuess) {
        std::vector<std::thread> threads;
        std::atomic<int> refused{0};
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const std::string guess = sameGuess ? "same wrong guess" : "wrong guess " + std::to_string(t);
                // The two user names differ, and still every new guess is expected to cost a hash:
                // a wrong name is not answered more cheaply than a wrong password.
                if (!VerifyCredentials("mallory", false, "alice", guess, hash, ServerTimings())) ++refused;
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(refused.load(), kThreads);
    };
    unsigned long start = PasswordHashComputations();
    flood(false);
    EXPECT_EQ(PasswordHashComputations(), start + kThreads);
    // The peak is read after 24 different guesses, when there was more work than the limit of at
    // most four lets run at once.
    EXPECT_LE(PasswordHashesAtOncePeak(), limit);
    EXPECT_GE(PasswordHashesAtOncePeak(), 1);
    // Read again, as the first flood moved the count on by 24.
    start = PasswordHashComputations();
    flood(true);
    // It makes no difference whether a thread waits for the hash in progress or comes later and
    // finds the refusal remembered: the count grows by one.
    EXPECT_EQ(PasswordHashComputations(), start + 1);
}

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // The lengths try the padding, which adds at least nine bytes to blocks of 64. The text of 56
    // bytes no longer has room for it and spills into a second block; 64 bytes, and a million
    // (15625 full blocks), need a further block for the padding alone.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    // A failure prints the length, not the input, which may be a million characters.
    for (const Case& c : cases) EXPECT_EQ(Hex(Sha256(c.input)), c.digest) << c.input.size();
}
