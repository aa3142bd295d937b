// Password hashes with the system's cryptography on Windows: PBKDF2 over
// HMAC-SHA-256, checked against the published test vectors, salted afresh
// for every hash, and refusing every other password and every hash that is
// not of this scheme (a crypt hash from a POSIX hive among them).
#include "platform/password.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

#include "platform/last_error.h"

namespace {

// The form of a hash: "$pbkdf2-sha256$" iterations "$" salt "$" hash.
struct Parts {
    std::string iterations;
    std::string salt;
    std::string hash;
};

bool Split(const std::string& text, Parts& parts) {
    const std::string prefix = "$pbkdf2-sha256$";
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t first = text.find('$', prefix.size());
    const size_t second = text.find('$', first + 1);
    if (first == std::string::npos || second == std::string::npos) return false;
    parts = {text.substr(prefix.size(), first - prefix.size()), text.substr(first + 1, second - first - 1),
             text.substr(second + 1)};
    return true;
}

TEST(WindowsPassword, TheSchemeIsNamed) { EXPECT_EQ(platform::PasswordScheme(), "pbkdf2-sha256"); }

// RFC 7914 section 11 gives PBKDF2-HMAC-SHA256 vectors of 64 bytes; a hash
// of 32 bytes is their first block.
TEST(WindowsPassword, TheDerivationMatchesThePublishedVectors) {
    // P "passwd", S "salt", c 1: 55 ac 04 6e 56 e3 08 9f ec 16 91 c2 25 44 b6 05
    //                            f9 41 85 21 6d de 04 65 e6 8b 9d 57 c2 0d ac bc
    EXPECT_TRUE(platform::PasswordVerify("passwd", "$pbkdf2-sha256$1$c2FsdA$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw"));
    // P "Password", S "NaCl", c 80000: 4d dc d8 f6 0b 98 be 21 83 0c ee 5e f2 27 01 f9
    //                                  64 1a 44 18 d0 4c 04 14 ae ff 08 87 6b 34 ab 56
    EXPECT_TRUE(
        platform::PasswordVerify("Password", "$pbkdf2-sha256$80000$TmFDbA$TdzY9guYviGDDO5e8icB+WQaRBjQTAQUrv8Ih2s0q1Y"));
    // Any other password, salt or count gives another hash.
    EXPECT_FALSE(platform::PasswordVerify("passwd ", "$pbkdf2-sha256$1$c2FsdA$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw"));
    EXPECT_FALSE(platform::PasswordVerify("passwd", "$pbkdf2-sha256$2$c2FsdA$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw"));
    EXPECT_FALSE(platform::PasswordVerify("passwd", "$pbkdf2-sha256$1$c2FsdB$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw"));
}

// Each hash costs a fifth of a second or more: the tests below make few.
TEST(WindowsPassword, AHashVerifiesItsPasswordOnly) {
    const std::string password = "Correct Horse \xE6\xAD\xA3";
    const std::string hash = platform::PasswordHash(password);
    Parts parts;
    ASSERT_TRUE(Split(hash, parts)) << hash;
    EXPECT_EQ(parts.iterations, "600000");
    EXPECT_EQ(parts.salt.size(), 22u) << "16 bytes of salt";
    EXPECT_EQ(parts.hash.size(), 43u) << "32 bytes of hash";
    EXPECT_TRUE(platform::PasswordVerify(password, hash));
    for (const char* other : {"correct horse \xE6\xAD\xA3", "Correct Horse "}) {
        EXPECT_FALSE(platform::PasswordVerify(other, hash)) << other;
    }
}

TEST(WindowsPassword, EveryHashHasASaltOfItsOwn) {
    std::set<std::string> salts;
    std::set<std::string> hashes;
    for (int i = 0; i < 3; ++i) {
        Parts parts;
        ASSERT_TRUE(Split(platform::PasswordHash("same"), parts));
        salts.insert(parts.salt);
        hashes.insert(parts.hash);
    }
    EXPECT_EQ(salts.size(), 3u);
    EXPECT_EQ(hashes.size(), 3u);
}

TEST(WindowsPassword, TheEmptyAndTheLongestPasswordHash) {
    const std::string empty = platform::PasswordHash("");
    EXPECT_TRUE(platform::PasswordVerify("", empty));
    EXPECT_FALSE(platform::PasswordVerify("x", empty));
    const std::string longest(platform::kMaxPasswordBytes, 'p');
    EXPECT_TRUE(platform::PasswordVerify(longest, platform::PasswordHash(longest)));
}

TEST(WindowsPassword, WhatCannotBeHashedIsRefused) {
    platform::LastErrorSet(0);
    EXPECT_EQ(platform::PasswordHash(std::string("ab\0cd", 5)), "");
    EXPECT_EQ(platform::LastError(), ERROR_INVALID_PARAMETER);
    platform::LastErrorSet(0);
    EXPECT_EQ(platform::PasswordHash(std::string(platform::kMaxPasswordBytes + 1, 'p')), "");
    EXPECT_EQ(platform::LastError(), ERROR_INVALID_PARAMETER);
    // A NUL would otherwise let "ab" stand for "ab\0cd".
    const std::string hash = platform::PasswordHash("ab");
    EXPECT_FALSE(platform::PasswordVerify(std::string("ab\0cd", 5), hash));
}

// A hive moved from another platform, or edited by hand, must never let a
// wrong password in: every hash that is not exactly this scheme's form
// matches nothing, the password it was made from included.
TEST(WindowsPassword, HashesOfOtherSchemesAndMalformedOnesMatchNothing) {
    const std::string good = platform::PasswordHash("passwd");
    Parts parts;
    ASSERT_TRUE(Split(good, parts));
    const std::string foreign[] = {
        // crypt's SHA-512 and yescrypt hashes of "passwd", as a POSIX hive holds them
        "$6$korvanesalt$NyIIFbzycJTNpv51Y.J5HLPsrz0MKjxVI4HGg69vqPuG2JsoOOt.7D/auTbumy4y0DfWT.W163ohSBQOOhspr0",
        "$y$j9T$korvanesaltkorvane$abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ",
        "passwd",
        "",
        "*",
        "$pbkdf2-sha256$",
        "$pbkdf2-sha512$1$c2FsdA$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw",
        "$PBKDF2-SHA256$1$c2FsdA$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw",
        "$pbkdf2-sha256$0$" + parts.salt + "$" + parts.hash,
        "$pbkdf2-sha256$0600000$" + parts.salt + "$" + parts.hash,
        "$pbkdf2-sha256$+600000$" + parts.salt + "$" + parts.hash,
        "$pbkdf2-sha256$600000$$" + parts.hash,
        "$pbkdf2-sha256$600000$" + parts.salt + "$",
        "$pbkdf2-sha256$600000$" + parts.salt + "$" + parts.hash + "=",
        "$pbkdf2-sha256$600000$" + parts.salt + "$" + parts.hash.substr(0, 42),
        "$pbkdf2-sha256$600000$" + parts.salt + "$" + parts.hash + "$",
        "$pbkdf2-sha256$600000$" + parts.salt + "=$" + parts.hash,
        "$pbkdf2-sha256$600000$" + parts.salt + "$" + parts.hash + std::string(1, '\0'),
        // more iterations than any hash this build writes asks for
        "$pbkdf2-sha256$99999999$" + parts.salt + "$" + parts.hash,
    };
    for (const std::string& hash : foreign) EXPECT_FALSE(platform::PasswordVerify("passwd", hash)) << hash;
    EXPECT_TRUE(platform::PasswordVerify("passwd", good));
}

}  // namespace
