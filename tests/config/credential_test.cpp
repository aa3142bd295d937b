// The stored form of the credentials and the conversion of the form an
// operator enters: the hive never keeps the plain password.
#include <random>

#include "config/credential.h"
#include "config/instance.h"
#include "config/password_hash.h"
#include "config/registry_store.h"
#include "temp_hive.h"

namespace {

// Checks two layers against a temporary hive: the reversible encoding of a credential text, and
// the read that turns whatever the hive holds into a user and a password hash. The encoding tests
// need no hive. The others write a value under kKey, call GetCredentialText, then read the value
// back, because that call may itself rewrite what is stored. A password is therefore confirmed
// with VerifyPassword, not by comparing text.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const std::string kKey = "SOFTWARE\\Mirevant\\korvane\\WebServer";

std::string StoredAuth() {
    std::string text;
    // EXPECT, since gtest's ASSERT macros return without a value and so cannot stand in a function
    // that returns a string.
    EXPECT_TRUE(ReadString(kKey, "Auth", text));
    return text;
}

std::string PasswordOf(const std::string& text) {
    // Splits at the first colon, so a later one stays in the password; no colon and an empty
    // password both give "".
    size_t colon = text.find(':');
    return colon == std::string::npos ? std::string() : text.substr(colon + 1);
}

}  // namespace

TEST(CredentialEncoding, EveryTextComesBackAndHasTheExpectedLength) {
    // The fixed seed repeats the same texts on each run, so a failing length can be reproduced.
    std::mt19937 random(20240103);
    EXPECT_EQ(EncodeCredential(""), "");
    EXPECT_EQ(DecodeCredential(""), "");
    for (size_t n = 1; n <= 300; ++n) {
        std::string plain;
        // Bytes run from 1 to 255: a NUL would end the decoded text early and break the round
        // trip.
        for (size_t i = 0; i < n; ++i) plain.push_back(static_cast<char>(1 + random() % 255));
        std::string stored = EncodeCredential(plain);
        // Six bits a character, rounded up and without padding: 1 byte gives 13 / 6 = 2
        // characters, 3 bytes give 29 / 6 = 4.
        ASSERT_EQ(stored.size(), (8 * n + 5) / 6) << n;
        ASSERT_EQ(stored.find_first_not_of(kAlphabet), std::string::npos) << n;
        ASSERT_EQ(DecodeCredential(stored), plain) << n;
        ASSERT_EQ(EncodeCredential(plain), stored) << "the same text always gives the same form";
    }
}

TEST(CredentialEncoding, ShortTextsAndTheFixedTable) {
    // Stored forms outlive the program that wrote them: these must not change.
    struct Case {
        const char* plain;
        const char* stored;
    };
    const Case cases[] = {{"a", "LQ"}, {"ab", "QVU"}, {"abc", "LuM+"}, {"alice:secret", "QhUhxFR2bi3/MA5a"}};
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeCredential(c.plain), c.stored);
        EXPECT_EQ(DecodeCredential(c.stored), c.plain);
    }
    // Texts of the same bytes but another length start from another key.
    EXPECT_NE(EncodeCredential("aa").substr(0, 1), EncodeCredential("a").substr(0, 1));
}

TEST(CredentialEncoding, DecodingSkipsForeignCharactersAndStopsAtNul) {
    EXPECT_EQ(DecodeCredential("QhXf eLX3\nwk3/VE8u=="), "alice:secret");
    // A stored form of "ab\0cd" decodes to the text before the NUL.
    EXPECT_EQ(DecodeCredential(EncodeCredential(std::string("ab\0cd", 5))), "ab");
}

class Credentials : public TempHive {
protected:
    void SetUp() override {
        TempHive::SetUp();
        SetInstanceName("korvane");
    }
};

TEST_F(Credentials, TheEnteredFormIsReplacedByUserAndHash) {
    ASSERT_TRUE(WriteString(kKey, "Auth", "-alice:Correct Horse"));
    std::string text = GetCredentialText(kKey, "Auth");
    ASSERT_EQ(text.substr(0, 6), "alice:");
    std::string hash = PasswordOf(text);
    // Safe on an empty hash too: index 0 of an empty std::string is the NUL, so the check fails.
    ASSERT_EQ(hash[0], '$');

    std::string stored = StoredAuth();
    // The alphabet has no '-', ':' or '$', so neither the entered form nor the bare "alice:" text
    // could pass here.
    EXPECT_EQ(stored.find_first_not_of(kAlphabet), std::string::npos) << stored;
    EXPECT_EQ(DecodeCredential(stored), text);
    // Searches the hive file's own bytes, where a remnant of the replaced value would still show.
    const std::string file = ReadWhole(path);
    EXPECT_EQ(file.find("Correct Horse"), std::string::npos);
    EXPECT_EQ(file.find("-alice"), std::string::npos);

    EXPECT_TRUE(VerifyPassword("Correct Horse", hash));
    EXPECT_FALSE(VerifyPassword("correct horse", hash));
    EXPECT_FALSE(VerifyPassword("Correct Horse ", hash));
    EXPECT_FALSE(VerifyPassword("wrong", hash));

    // Later reads decode the same text and leave the hive alone.
    EXPECT_EQ(GetCredentialText(kKey, "Auth"), text);
    EXPECT_EQ(StoredAuth(), stored);
}

TEST_F(Credentials, WildcardEmptyAndMissingPasswordsAreNotHashed) {
    struct Case {
        const char* entered;
        const char* text;
    };
    const Case cases[] = {
        {"-", ""},                 // no credentials
        {"-alice:*", "alice:*"},   // any password
        {"-alice:", "alice:"},     // the empty password
        {"-nocolon", "nocolon"},   // no credentials either
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered);
        ASSERT_TRUE(WriteString(kKey, "Auth", c.entered));
        EXPECT_EQ(GetCredentialText(kKey, "Auth"), c.text);
        // Unhashed texts are still encoded; for "-" that leaves an empty value.
        EXPECT_EQ(StoredAuth(), EncodeCredential(c.text));
    }
}

TEST_F(Credentials, APlainPasswordInTheStoredFormIsHashedToo) {
    // Written by a version that kept the password reversible.
    ASSERT_TRUE(WriteString(kKey, "Auth", EncodeCredential("bob:legacy")));
    // Without a leading '-' the value is decoded first, here to "bob:legacy", and then hashed.
    std::string text = GetCredentialText(kKey, "Auth");
    ASSERT_EQ(text.substr(0, 4), "bob:");
    EXPECT_TRUE(VerifyPassword("legacy", PasswordOf(text)));
    EXPECT_EQ(DecodeCredential(StoredAuth()), text);
    EXPECT_EQ(DecodeCredential(StoredAuth()).find("legacy"), std::string::npos);
}

TEST_F(Credentials, AnEnteredPasswordIsHashedWhateverItStartsWith) {
    // Hashes begin with '$', so this password resembles one.
    ASSERT_TRUE(WriteString(kKey, "Auth", "-dave:$notahash"));
    std::string text = GetCredentialText(kKey, "Auth");
    EXPECT_NE(PasswordOf(text), "$notahash");
    EXPECT_TRUE(VerifyPassword("$notahash", PasswordOf(text)));
}

TEST_F(Credentials, AMissingValueIsProvisionedEmpty) {
    // Must come before the query below: this read is what creates the value.
    EXPECT_EQ(GetCredentialText(kKey, "Auth"), "");
    platform::HiveValue value;
    ASSERT_TRUE(platform::HiveQueryValue(kKey, "Auth", value));
    EXPECT_EQ(value.bytes, Sz(""));
}
