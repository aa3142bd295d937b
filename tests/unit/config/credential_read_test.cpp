// The credentials are read for every request without the settings lock;
// only a value that must still be provisioned or converted is handled
// under it. Many requests meeting an entered password at once convert it
// once, and every one of them gets the same stored hash.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "config/credential.h"
#include "config/instance.h"
#include "config/password_hash.h"
#include "config/registry_store.h"
#include "config/server_settings.h"
#include "support/temp_hive.h"

namespace {

// Each test starts on a hive of its own and puts the Auth value there directly, then reads it back
// through the code under test. The first test takes one value at a time through
// ReadFinalCredentialText and compares the hive file before and after. The second lets eight
// threads share one ServerSettings and checks their answers against what the hive holds
// afterwards. This key has to name the same instance as the fixture's SetInstanceName, or
// GetCredentials would look at another key.
const std::string kWebServer = "SOFTWARE\\Mirevant\\korvane\\WebServer";

class CredentialRead : public TempHive {
protected:
    // The test framework calls just this override, so the base SetUp has to be called by hand.
    void SetUp() override {
        TempHive::SetUp();
        SetInstanceName("korvane");
    }
};

TEST_F(CredentialRead, OnlyTheFinalStoredFormIsReadWithoutWriting) {
    const std::string hash = HashPassword("secret");
    ASSERT_FALSE(hash.empty());
    struct Case {
        const char* what;
        bool present;
        std::string stored;
        bool final;
        std::string text;
    };
    // A malformed value counts as final, since refusing it needs no write. The text of a row that
    // is not final is never compared.
    const Case cases[] = {
        {"missing", false, "", false, ""},
        {"empty", true, "", true, ""},
        {"entered", true, "-alice:secret", false, ""},
        {"entered without password", true, "-alice:", false, ""},
        {"stored hash", true, "{crypt}" + EncodeCredential("alice:" + hash), true, "alice:" + hash},
        {"stored wildcard", true, "{crypt}" + EncodeCredential("alice:*"), true, "alice:*"},
        {"stored empty password", true, "{crypt}" + EncodeCredential("alice:"), true, "alice:"},
        {"hash without its scheme", true, EncodeCredential("alice:" + hash), false, ""},
        {"legacy reversible", true, EncodeCredential("alice:secret"), false, ""},
        {"malformed", true, "alice:secret", true, kRefusedCredentialText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous row's value, so that "missing" holds whatever the order of the rows.
        platform::HiveDeleteValue(kWebServer, "Auth");
        if (c.present) {
            ASSERT_TRUE(WriteString(kWebServer, "Auth", c.stored));
        }
        const std::string before = ReadFileText(path);
        // A marker: in the "empty" row, a read that returned true without setting text would
        // otherwise pass.
        std::string text = "unchanged";
        EXPECT_EQ(ReadFinalCredentialText(kWebServer, "Auth", text), c.final);
        if (c.final) {
            EXPECT_EQ(text, c.text);
        }
        EXPECT_EQ(ReadFileText(path), before) << "the read wrote the hive";
    }
}

TEST_F(CredentialRead, ConcurrentRequestsConvertAnEnteredPasswordOnce) {
    ServerSettings settings;
    ASSERT_TRUE(settings.Load());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(WriteString(kWebServer, "Auth", "-dave:pass" + std::to_string(round)));
        constexpr int kThreads = 8;
        // Sized before the threads start: each one writes its own element and nothing reallocates,
        // so no lock is needed.
        std::vector<std::string> users(kThreads), passwords(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] { settings.GetCredentials(users[i], passwords[i]); });
        }
        for (std::thread& t : threads) t.join();
        std::string stored;
        ASSERT_TRUE(ReadString(kWebServer, "Auth", stored));
        ASSERT_EQ(stored.substr(0, 7), "{crypt}");
        const std::string text = DecodeCredential(stored.substr(7));
        EXPECT_EQ(text.substr(0, 5), "dave:");
        for (int i = 0; i < kThreads; ++i) {
            EXPECT_EQ(users[i], "dave");
            // One conversion: every request got the hash that stands in the hive.
            EXPECT_EQ("dave:" + passwords[i], text);
        }
        // One check is enough, as the loop showed all eight hashes equal. The password differs by
        // round, so a hash left from the round before would fail here.
        EXPECT_TRUE(VerifyPassword("pass" + std::to_string(round), passwords[0]));
    }
}

}  // namespace
