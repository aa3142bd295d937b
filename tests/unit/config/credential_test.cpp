// The stored form of the credentials and the conversion of the form an
// operator enters: the hive never keeps the plain password.
#include <crypt.h>

#include <random>

#include "config/credential.h"
#include "config/instance.h"
#include "config/password_hash.h"
#include "config/registry_store.h"
#include "config/server_settings.h"
#include "platform/password.h"
#include "support/temp_hive.h"

namespace {

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const std::string kKey = "SOFTWARE\\Mirevant\\korvane\\WebServer";

std::string StoredAuth() {
    std::string text;
    EXPECT_TRUE(ReadString(kKey, "Auth", text));
    return text;
}

// The final form of a credential text.
std::string Final(const std::string& text) {
    return "{crypt}" + EncodeCredential(text);
}

std::string PasswordOf(const std::string& text) {
    size_t colon = text.find(':');
    return colon == std::string::npos ? std::string() : text.substr(colon + 1);
}

}  // namespace

TEST(CredentialEncoding, EveryTextComesBackAndHasTheExpectedLength) {
    std::mt19937 random(20240103);
    EXPECT_EQ(EncodeCredential(""), "");
    EXPECT_EQ(DecodeCredential(""), "");
    for (size_t n = 1; n <= 300; ++n) {
        std::string plain;
        for (size_t i = 0; i < n; ++i) plain.push_back(static_cast<char>(1 + random() % 255));
        std::string stored = EncodeCredential(plain);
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
    const Case cases[] = {{"a", "LQ"}, {"ab", "QVU"}, {"abc", "LuM+"}, {"alice:secret", "QhXfeLX3wk3/VE8u"}};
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
    ASSERT_EQ(hash[0], '$');

    std::string stored = StoredAuth();
    ASSERT_EQ(stored.substr(0, 7), "{crypt}") << "the stored form names its scheme";
    EXPECT_EQ(stored.find_first_not_of(kAlphabet, 7), std::string::npos) << stored;
    EXPECT_EQ(stored, Final(text));
    const std::string file = ReadFileText(path);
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered);
        ASSERT_TRUE(WriteString(kKey, "Auth", c.entered));
        EXPECT_EQ(GetCredentialText(kKey, "Auth"), c.text);
        EXPECT_EQ(StoredAuth(), *c.text == '\0' ? "" : Final(c.text));
    }
}

TEST_F(Credentials, APlainPasswordInTheStoredFormIsHashedToo) {
    // Written by a version that kept the password reversible.
    ASSERT_TRUE(WriteString(kKey, "Auth", EncodeCredential("bob:legacy")));
    std::string text = GetCredentialText(kKey, "Auth");
    ASSERT_EQ(text.substr(0, 4), "bob:");
    EXPECT_TRUE(VerifyPassword("legacy", PasswordOf(text)));
    EXPECT_EQ(StoredAuth(), Final(text));
    EXPECT_EQ(text.find("legacy"), std::string::npos);
}

TEST_F(Credentials, AnEnteredPasswordIsHashedWhateverItStartsWith) {
    ASSERT_TRUE(WriteString(kKey, "Auth", "-dave:$notahash"));
    std::string text = GetCredentialText(kKey, "Auth");
    EXPECT_NE(PasswordOf(text), "$notahash");
    EXPECT_TRUE(VerifyPassword("$notahash", PasswordOf(text)));
}

TEST_F(Credentials, AMissingValueIsProvisionedEmpty) {
    EXPECT_EQ(GetCredentialText(kKey, "Auth"), "");
    platform::HiveValue value;
    ASSERT_TRUE(platform::HiveQueryValue(kKey, "Auth", value));
    EXPECT_EQ(value.bytes, Sz(""));
}

// Older versions stored "user:hash" without a scheme, and so a plain
// password that starts with "$" looked like a hash. Only the shapes of the
// hashes they wrote are read as hashes; every other password is hashed, and
// from then on the stored form names its scheme.
TEST_F(Credentials, OlderFormsAreReadAsMeantAndGetTheirScheme) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    ASSERT_NE(crypt_gensalt_rn("$6$", 0, nullptr, 0, setting, sizeof setting), nullptr);
    struct crypt_data data {};
    const std::string sha512 = crypt_rn("six", setting, &data, sizeof data);
    const std::string yescrypt = HashPassword("why");
    ASSERT_EQ(yescrypt.substr(0, 3), "$y$");
    struct Case {
        const char* what;
        std::string password;  // as the older form holds it
        std::string right;     // the password that must now pass
        bool keptAsHash;
    };
    const Case cases[] = {
        {"a password starting with $", "$ecret", "$ecret", false},
        {"a password shaped almost like a hash", "$y$j9T$short", "$y$j9T$short", false},
        {"a password naming a method", "$6$", "$6$", false},
        {"a yescrypt hash", yescrypt, "why", true},
        {"a SHA-512 hash", sha512, "six", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteString(kKey, "Auth", EncodeCredential("alice:" + c.password)));
        const std::string text = GetCredentialText(kKey, "Auth");
        ASSERT_EQ(text.substr(0, 6), "alice:");
        EXPECT_EQ(PasswordOf(text) == c.password, c.keptAsHash);
        EXPECT_TRUE(VerifyPassword(c.right, PasswordOf(text)));
        EXPECT_FALSE(VerifyPassword(c.right + "x", PasswordOf(text)));
        EXPECT_EQ(StoredAuth(), Final(text));
        EXPECT_EQ(GetCredentialText(kKey, "Auth"), text) << "the final form is read as it is";
    }
    // A hash in the final form is a hash whatever it looks like; the
    // wildcard and the empty password keep their meaning in both forms.
    for (const std::string& kept : {"alice:" + yescrypt, std::string("alice:*"), std::string("alice:")}) {
        ASSERT_TRUE(WriteString(kKey, "Auth", EncodeCredential(kept)));
        EXPECT_EQ(GetCredentialText(kKey, "Auth"), kept);
        EXPECT_EQ(StoredAuth(), Final(kept));
    }
}

// The stored form with the lowest of its two fill bits set: the same bytes
// decode from it, but no encoder writes it.
std::string WithFillBit(std::string stored) {
    stored.back() = kAlphabet[kAlphabet.find(stored.back()) + 1];
    return stored;
}

// A value that is neither empty, nor the entered form with a user name,
// nor a well-formed stored form fails closed: the text no client can match,
// and the value is left for the operator to set again.
TEST_F(Credentials, MalformedValuesFailClosed) {
    const std::string values[] = {
        "alice:secret",                           // the dash forgotten
        "alice secret",
        "QhXfeLX3wk3/VE8u==",                     // a stored form with padding
        "QhXf eLX3wk3/VE8u",                      // and with a blank
        WithFillBit(EncodeCredential("alice:pw")),  // fill bits that are not zero
        "QhXfe",                                  // a length no text gives
        EncodeCredential("nocolon"),              // a stored text without a colon
        EncodeCredential(":secret"),              // no user name
        "{crypt}" + EncodeCredential("alice"),
        "{crypt}" + EncodeCredential("alice:plain"),  // a final form with a plain password
        "{crypt}alice:secret",
        "{crypt",
        "{pbkdf2-sha256}" + EncodeCredential("alice:x"),  // a scheme this build cannot check
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(WriteString(kKey, "Auth", value));
        EXPECT_EQ(GetCredentialText(kKey, "Auth"), kRefusedCredentialText);
        EXPECT_EQ(StoredAuth(), value);
        std::string text;
        EXPECT_TRUE(ReadFinalCredentialText(kKey, "Auth", text)) << "refusing needs no write";
        EXPECT_EQ(text, kRefusedCredentialText);
        ServerSettings settings;
        std::string user;
        std::string password;
        EXPECT_TRUE(settings.GetCredentials(user, password)) << "the site must not open";
        EXPECT_EQ(user, std::string(1, '\0'));
        EXPECT_FALSE(VerifyPassword("secret", password));
        EXPECT_FALSE(VerifyPassword("", password));
    }
    EXPECT_TRUE(IsEncodedCredential(EncodeCredential("alice:secret")));
    EXPECT_TRUE(IsEncodedCredential(""));
}

// An entered value without a user name cannot be used; what was typed may
// be a password, so it leaves the hive, and nobody passes until the value is
// set again.
TEST_F(Credentials, AnEnteredValueWithoutAUserNameIsRemoved) {
    for (const std::string value : {"-nocolon secret", "-:secret"}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(WriteString(kKey, "Auth", value));
        EXPECT_EQ(GetCredentialText(kKey, "Auth"), kRefusedCredentialText);
        const std::string stored = StoredAuth();
        EXPECT_EQ(stored.find("secret"), std::string::npos) << stored;
        EXPECT_EQ(DecodeCredential(stored.substr(stored.find('}') + 1)).find("secret"), std::string::npos);
        for (int read = 0; read < 2; ++read) {
            ServerSettings settings;
            std::string user;
            std::string password;
            EXPECT_TRUE(settings.GetCredentials(user, password)) << "the site must not open";
            EXPECT_FALSE(VerifyPassword("secret", password));
            EXPECT_FALSE(VerifyPassword("", password));
            EXPECT_FALSE(VerifyPassword("!", password));
        }
        EXPECT_EQ(StoredAuth(), stored) << "removed once, then only read";
    }
}

// The hash takes at most 511 bytes: a longer entered password is removed
// from the hive and nobody passes until a shorter one is set.
TEST_F(Credentials, APasswordLongerThanTheHashTakesIsRemoved) {
    const std::string longest(platform::kMaxPasswordBytes, 'p');
    ASSERT_TRUE(WriteString(kKey, "Auth", "-alice:" + longest));
    EXPECT_TRUE(VerifyPassword(longest, PasswordOf(GetCredentialText(kKey, "Auth"))));

    const std::string tooLong = longest + "q";
    ASSERT_TRUE(WriteString(kKey, "Auth", "-alice:" + tooLong));
    const std::string text = GetCredentialText(kKey, "Auth");
    EXPECT_EQ(text, "alice:!");
    EXPECT_EQ(StoredAuth(), Final("alice:!"));
    EXPECT_EQ(ReadFileText(path).find(tooLong), std::string::npos) << "the plain password stayed in the hive";
    EXPECT_FALSE(VerifyPassword(tooLong, PasswordOf(text)));
    EXPECT_FALSE(VerifyPassword("!", PasswordOf(text)));
    EXPECT_EQ(GetCredentialText(kKey, "Auth"), text);
}
