// The check of a client's credentials as an attacker probes it: a refusal
// costs the same whichever part was wrong, a remembered match never serves
// another user name, and a guess sent again is not hashed again.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/password_hash.h"
#include "http/http_connection.h"
#include "support/base64_encode.h"

namespace {

// 192.0.2.1, in network byte order: never the loopback exemption.
const uint32_t kRemoteAddress = htonl(0xC0000201u);

// One request from a remote client with the given credentials, checked
// against alice and the hash.
bool Check(const std::string& credentials, const std::string& hash) {
    HttpConnection connection;
    connection.clientAddress = kRemoteAddress;
    connection.headers.Append("Authorization", "Basic " + Base64(credentials));
    return connection.CheckAuthorization("alice", hash);
}

// The hashes a request costs.
unsigned long Cost(const std::string& credentials, const std::string& hash, bool expected) {
    const unsigned long before = PasswordHashComputations();
    EXPECT_EQ(Check(credentials, hash), expected) << credentials;
    return PasswordHashComputations() - before;
}

TEST(PasswordOracle, ARefusalCostsTheSameWhicheverPartIsWrong) {
    const std::string hash = HashPassword("right password");
    // Each refusal, sent twice: the first costs a hash, the repeat none.
    for (const std::string credentials :
         {"mallory:right password", "alice:wrong password", "mallory:wrong password"}) {
        SCOPED_TRACE(credentials);
        EXPECT_EQ(Cost(credentials, hash, false), 1u);
        EXPECT_EQ(Cost(credentials, hash, false), 0u);
    }
    EXPECT_EQ(Cost("alice:right password", hash, true), 1u);
    EXPECT_EQ(Cost("ALICE:right password", hash, true), 0u) << "user names compare ignoring case";
}

TEST(PasswordOracle, AWrongUserNameNeverMeetsARememberedMatch) {
    const std::string hash = HashPassword("shared secret");
    EXPECT_EQ(Cost("alice:shared secret", hash, true), 1u);
    EXPECT_EQ(Cost("alice:shared secret", hash, true), 0u);
    // The right password under another name: refused, and at the price of
    // a wrong password, not the price of a remembered one.
    EXPECT_EQ(Cost("bob:shared secret", hash, false), 1u);
    EXPECT_EQ(Cost("alice:shared secret", hash, true), 0u);
}

TEST(PasswordOracle, AGuessSentByManyAtOnceIsHashedOnce) {
    const std::string hash = HashPassword("not this");
    const unsigned long before = PasswordHashComputations();
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    for (int i = 0; i < 32; ++i) {
        threads.emplace_back([&] {
            if (!Check("nobody:wrongpw", hash)) ++refused;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(refused.load(), 32);
    EXPECT_EQ(PasswordHashComputations() - before, 1u);
}

}  // namespace
