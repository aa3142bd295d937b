// Decoding the client's Basic credentials and comparing secrets.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/basic_credentials.h"
#include "support/base64_encode.h"

namespace {

// Table-driven checks of three functions: one decodes Base64 text, one splits a Basic
// authorization value into user and password, and one compares two strings without regard to ASCII
// case. Encode turns readable text into Base64, so that most rows can show the credentials they
// carry, while the first decoding rows spell the Base64 out to pin how missing padding is treated.
// The tests share no state and need no order.
std::string Encode(const std::string& plain) { return Base64(plain); }

TEST(DecodeBase64Text, StopsAtTheFirstCharacterOutsideTheAlphabet) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"dXNlcjpwYXNz", "user:pass"},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"YQ", "a"},                       // no padding: leftover bits dropped
        {"Y", ""},                         // six bits make no byte
        {"dXNl cjpwYXNz", "use"},          // a blank ends the text
        {"dXNl*cjpw", "use"},
        {"dXNl=cjpw", "use"},
        {Encode(std::string("ab\0cd", 5)), "ab"},  // ends at the first zero byte
        {Encode("a+b/c?~"), "a+b/c?~"},
        {"-_-_", ""},                      // the URL-safe alphabet is not this one
    };
    for (const auto& [encoded, plain] : cases) {
        EXPECT_EQ(DecodeBase64Text(encoded), plain) << "\"" << encoded << "\"";
    }
    std::string all;
    // Zero is left out because decoding ends at the first zero byte. The counter is an int, since
    // an unsigned char could never reach 256 and the loop would not end.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    EXPECT_EQ(DecodeBase64Text(Encode(all)), all);
}

struct AuthorizationCase {
    std::string value;
    bool ok;
    std::string user;
    std::string password;
};

TEST(ParseBasicAuthorization, SchemeColonAndBlanks) {
    // The decoded text is split at its first colon, so alice:se:cr:et gives alice and se:cr:et.
    // The 13-byte row has a zero byte before its colon: decoding stops after alice, no colon is
    // left, and the value is refused.
    const std::vector<AuthorizationCase> cases = {
        {"Basic " + Encode("alice:secret"), true, "alice", "secret"},
        {"basic " + Encode("alice:secret"), true, "alice", "secret"},
        {"BASIC " + Encode("alice:secret"), true, "alice", "secret"},
        {"bAsIc " + Encode("alice:se:cr:et"), true, "alice", "se:cr:et"},
        {"Basic " + Encode(":secret"), true, "", "secret"},
        {"Basic " + Encode("alice:"), true, "alice", ""},
        {"Basic  " + Encode("alice:secret"), false, "", ""},   // two blanks
        {"Basic\t" + Encode("alice:secret"), false, "", ""},
        {"Basic" + Encode("alice:secret"), false, "", ""},
        {"Bearer " + Encode("alice:secret"), false, "", ""},
        {"Digest " + Encode("alice:secret"), false, "", ""},
        {"Basic " + Encode("alicesecret"), false, "", ""},     // no colon
        {"Basic " + Encode(std::string("alice\0:secret", 13)), false, "", ""},
        {"Basic ", false, "", ""},
        {"Basi", false, "", ""},
        {"", false, "", ""},
    };
    for (const AuthorizationCase& c : cases) {
        // A success has to overwrite both strings: for ":secret" the user must turn from this
        // marker into an empty string.
        std::string user = "unchanged";
        std::string password = "unchanged";
        bool ok = ParseBasicAuthorization(c.value, user, password);
        EXPECT_EQ(ok, c.ok) << c.value;
        if (ok && c.ok) {
            EXPECT_EQ(user, c.user) << c.value;
            EXPECT_EQ(password, c.password) << c.value;
        }
    }
}

TEST(EqualIgnoringCaseConstantTime, FoldsAsciiLettersOnly) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    // Differences lie in the first character, in the last, or in the length alone. Strings with a
    // zero byte need the explicit length 3, since the bare literal would end after its "a".
    const std::vector<Case> cases = {
        {"alice", "alice", true},
        {"Alice", "aLICE", true},
        {"", "", true},
        {"alice", "alicex", false},
        {"alicex", "alice", false},
        {"alice", "", false},
        {"alice", "alicf", false},
        {"blice", "alice", false},
        {"[", "{", false},          // 0x5B and 0x7B differ only in bit 0x20
        {"@", "`", false},
        {"^", "~", false},
        {"\xC4", "\xE4", false},    // not ASCII: no folding
        {std::string("a\0b", 3), std::string("a\0B", 3), true},
        {std::string("a\0b", 3), "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualIgnoringCaseConstantTime(c.a, c.b), c.equal) << "\"" << c.a << "\" vs \"" << c.b << "\"";
    }
}

}  // namespace
