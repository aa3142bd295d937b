// The scheme named in the stored credentials is the platform's own: a hive
// moved between platforms lets nobody in, never a wrong password, and the
// value is kept for the operator to set again. Built for every platform.
#include <gtest/gtest.h>

#include <string>

#include "config/credential.h"
#include "config/instance.h"
#include "config/password_hash.h"
#include "config/registry_store.h"
#include "platform/password.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "support/temp_hive.h"
#endif

namespace {

// A hash of "passwd" of each scheme: crypt's SHA-512 as a POSIX hive holds
// it, and PBKDF2-HMAC-SHA256 with the salt "salt" and one iteration (the
// first block of the RFC 7914 test vector).
struct SchemeHash {
    const char* scheme;
    const char* hash;
};
const SchemeHash kHashesOfPasswd[] = {
    {"crypt", "$6$korvanesalt$NyIIFbzycJTNpv51Y.J5HLPsrz0MKjxVI4HGg69vqPuG2JsoOOt.7D/auTbumy4y0DfWT.W163ohSBQOOhspr0"},
    {"pbkdf2-sha256", "$pbkdf2-sha256$1$c2FsdA$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw"},
};

#ifdef _WIN32
// The system's registry: an instance of this test's own, removed after it.
class CredentialScheme : public testing::Test {
protected:
    void SetUp() override { SetInstanceName("korvane-scheme-" + std::to_string(GetCurrentProcessId())); }
    void TearDown() override {
        const std::string root = registryRoot;
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, root.c_str());
        SetInstanceName("korvane");
    }
};
#else
class CredentialScheme : public TempHive {
protected:
    void SetUp() override {
        TempHive::SetUp();
        SetInstanceName("korvane");
    }
};
#endif

std::string WebServerKey() { return registryRoot + "\\WebServer"; }

std::string Stored() {
    std::string text;
    EXPECT_TRUE(ReadString(WebServerKey(), "Auth", text));
    return text;
}

TEST_F(CredentialScheme, AnEnteredPasswordIsStoredUnderThePlatformsScheme) {
    ASSERT_TRUE(WriteString(WebServerKey(), "Auth", "-alice:secret"));
    const std::string text = GetCredentialText(WebServerKey(), "Auth");
    const std::string prefix = "{" + platform::PasswordScheme() + "}";
    const std::string stored = Stored();
    ASSERT_EQ(stored.substr(0, prefix.size()), prefix);
    EXPECT_EQ(DecodeCredential(stored.substr(prefix.size())), text);
    ASSERT_EQ(text.substr(0, 6), "alice:");
    EXPECT_TRUE(VerifyPassword("secret", text.substr(6)));
    EXPECT_FALSE(VerifyPassword("Secret", text.substr(6)));
}

TEST_F(CredentialScheme, OnlyTheHashesOfThePlatformsSchemeAreChecked) {
    for (const SchemeHash& entry : kHashesOfPasswd) {
        SCOPED_TRACE(entry.scheme);
        const std::string value = "{" + std::string(entry.scheme) + "}" + EncodeCredential(std::string("alice:") + entry.hash);
        ASSERT_TRUE(WriteString(WebServerKey(), "Auth", value));
        const std::string text = GetCredentialText(WebServerKey(), "Auth");
        if (entry.scheme == platform::PasswordScheme()) {
            // The value itself is good: its own platform lets the password in.
            EXPECT_EQ(text, std::string("alice:") + entry.hash);
            EXPECT_TRUE(VerifyPassword("passwd", entry.hash));
        } else {
            EXPECT_EQ(text, kRefusedCredentialText);
            EXPECT_FALSE(VerifyPassword("passwd", text.substr(text.find(':') + 1)));
            EXPECT_FALSE(VerifyPassword("passwd", entry.hash)) << "no other scheme's hash is checked here";
        }
        EXPECT_EQ(Stored(), value) << "the value stays for the operator";
    }
}

// Older versions stored a crypt hash without naming the scheme: only a
// platform that checks crypt hashes reads it as one, any other keeps it
// and lets nobody in.
TEST_F(CredentialScheme, AnOlderValueHoldingACryptHashIsReadOnlyWhereCryptIs) {
    const std::string hash = kHashesOfPasswd[0].hash;
    const std::string value = EncodeCredential("alice:" + hash);
    ASSERT_TRUE(WriteString(WebServerKey(), "Auth", value));
    const std::string text = GetCredentialText(WebServerKey(), "Auth");
    if (platform::PasswordScheme() == "crypt") {
        EXPECT_EQ(text, "alice:" + hash);
        EXPECT_EQ(Stored(), "{crypt}" + EncodeCredential(text)) << "rewritten in the final form";
    } else {
        EXPECT_EQ(text, kRefusedCredentialText);
        EXPECT_EQ(Stored(), value);
    }
}

}  // namespace
