// Basic authentication against the real server: clients from another
// loopback address (127.0.0.2), the loopback exemption and its limits,
// wildcards, and credentials changed while the server runs.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/site_client.h"
#include "support/test_server.h"
#include "support/test_site.h"

namespace {

const char kRemote[] = "127.0.0.2";
// The CR LF belongs to the match: the realm must be empty and nothing may follow it on its line.
const char kChallenge[] = "WWW-Authenticate: BASIC realm=\"\"\r\n";

// The scheme brings its own trailing space, so a case can vary that too, as "Basic  " with two
// spaces does. The result is a whole header line and can be joined to others.
std::string BasicHeader(const std::string& credentials, const std::string& scheme = "Basic ") {
    return "Authorization: " + scheme + Base64(credentials) + "\r\n";
}

// GoogleTest builds a new fixture for each test, so a test may change the hive and leave it
// changed.
class Authentication : public ::testing::Test {
protected:
    // The password itself holds a colon: only the first one separates, giving user alice and
    // password pa:ss. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        site.WriteHtml("index.html", "protected index");
        site.SetString("WebServer", "Auth", "-alice:pa:ss");
        ASSERT_TRUE(server.Start()) << server.Output();
    }

    struct Case {
        const char* source;  // null: 127.0.0.1
        std::string headers;
        int status;
        const char* user;    // expected in the access log
    };

    // Runs the cases in order against the one server. A 200 must carry the text of index.html, so
    // another path fits only cases with other statuses.
    void Check(const std::vector<Case>& cases, const std::string& path = "/index.html") {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.source ? c.source : "127.0.0.1") + " " + c.headers);
            HttpResponse response = Exchange(server, "GET", path, c.headers, c.source, c.user);
            EXPECT_EQ(response.status, c.status) << response.raw;
            if (c.status == 401) {
                EXPECT_NE(response.head.find(kChallenge), std::string::npos) << response.head;
            } else {
                EXPECT_EQ(response.head.find("WWW-Authenticate"), std::string::npos) << response.head;
            }
            if (c.status == 200) {
                EXPECT_EQ(response.body, "protected index");
            }
        }
    }

    // Declared before the server, which is built from it and is destroyed first.
    TestSite site;
    TestServer server{site};
};

// User name and scheme match in either case, and the log keeps the name as the client wrote it;
// the password must match exactly. Refused requests are logged with "-", even when they named a
// user.
TEST_F(Authentication, ClientsFromAnotherAddress) {
    Check({
        {kRemote, "", 401, "-"},
        {kRemote, BasicHeader("alice:pa:ss"), 200, "alice"},
        {kRemote, BasicHeader("ALICE:pa:ss", "basic "), 200, "ALICE"},
        {kRemote, BasicHeader("alice:pa:ss", "BASIC "), 200, "alice"},
        {kRemote, BasicHeader("alice:PA:SS"), 401, "-"},
        {kRemote, BasicHeader("alice:pa"), 401, "-"},
        {kRemote, BasicHeader("alice:pa:ss2"), 401, "-"},
        {kRemote, BasicHeader("alicex:pa:ss"), 401, "-"},
        {kRemote, BasicHeader("alice"), 401, "-"},
        {kRemote, BasicHeader(":pa:ss"), 401, "-"},
        {kRemote, BasicHeader("alice:pa:ss", "Bearer "), 401, "-"},
        {kRemote, BasicHeader("alice:pa:ss", "Basic  "), 401, "-"},
        {kRemote, "Authorization: Basic\r\n", 401, "-"},
    });
}

// A client without credentials gets the same 401 for a missing page, so it cannot find out which
// paths exist.
TEST_F(Authentication, CredentialsAreCheckedBeforeThePath) {
    HttpResponse response = Exchange(server, "GET", "/missing.html", "", kRemote);
    EXPECT_EQ(response.status, 401);
    response = Exchange(server, "GET", "/missing.html", BasicHeader("alice:pa:ss"), kRemote);
    EXPECT_EQ(response.status, 404);
}

TEST_F(Authentication, LoopbackExemptionOnlyForDirectLocalClients) {
    Check({
        {nullptr, "", 200, "localhost"},
        {nullptr, BasicHeader("mallory:wrong"), 200, "localhost"},
        {nullptr, "X-Forwarded-For: 203.0.113.9\r\n", 401, "-"},
        {nullptr, "x-forwarded-for: 203.0.113.9\r\n", 401, "-"},
        {nullptr, "Forwarded: for=203.0.113.9\r\n", 401, "-"},
        {nullptr, "X-Real-IP: 203.0.113.9\r\n", 401, "-"},
        {nullptr, "X-Forwarded-For: 203.0.113.9\r\n" + BasicHeader("alice:pa:ss"), 200, "alice"},
        {kRemote, "X-Forwarded-For: 127.0.0.1\r\n", 401, "-"},
    });
    site.SetDword("WebServer", "LocalAuth", 1);
    Check({
        {nullptr, "", 401, "-"},
        {nullptr, BasicHeader("alice:pa:ss"), 200, "alice"},
    });
    site.SetDword("WebServer", "LocalAuth", 0);
    Check({{nullptr, "", 200, "localhost"}});
}

// Alice must get in before the change, so that her 401 after it shows that an earlier success does
// not carry over.
TEST_F(Authentication, ChangesInTheHiveApplyToTheNextRequest) {
    Check({{kRemote, BasicHeader("alice:pa:ss"), 200, "alice"}});

    site.SetString("WebServer", "Auth", "-bob:hunter2");
    Check({
        {kRemote, BasicHeader("alice:pa:ss"), 401, "-"},
        {kRemote, BasicHeader("Bob:hunter2"), 200, "Bob"},
    });
    // Read after the requests: the test itself stored the password in plain, so its absence shows
    // that the server has rewritten the value by now.
    std::string stored;
    ASSERT_TRUE(site.GetString("WebServer", "Auth", stored));
    EXPECT_EQ(stored.find("hunter2"), std::string::npos) << "the password stays in the hive in the clear";

    // A star stands for any text but the empty one, and credentials must still be sent.
    site.SetString("WebServer", "Auth", "-*:*");
    Check({
        {kRemote, BasicHeader("anyone:anything"), 200, "anyone"},
        {kRemote, BasicHeader(":anything"), 401, "-"},
        {kRemote, BasicHeader("anyone:"), 401, "-"},
        {kRemote, "", 401, "-"},
    });

    site.SetString("WebServer", "Auth", "-*:exact");
    Check({
        {kRemote, BasicHeader("whoever:exact"), 200, "whoever"},
        {kRemote, BasicHeader("whoever:Exact"), 401, "-"},
    });

    site.SetString("WebServer", "Auth", "-carol:*");
    Check({
        {kRemote, BasicHeader("CAROL:whatever"), 200, "CAROL"},
        {kRemote, BasicHeader("dave:whatever"), 401, "-"},
    });

    // An empty value turns authentication off: wrong credentials are ignored, and the local client
    // is logged as "-", no longer as localhost.
    site.SetString("WebServer", "Auth", "");
    Check({
        {kRemote, "", 200, "-"},
        {nullptr, "", 200, "-"},
        {kRemote, BasicHeader("alice:wrong"), 200, "-"},
    });
}

// Without -f, curl exits with 0 on a 401 as well, so the status is taken from what -w prints while
// the page goes to /dev/null.
TEST_F(Authentication, CurlWithAndWithoutCredentials) {
    std::string output;
    const std::string url = UrlOf(server, "/index.html");
    ASSERT_EQ(RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--interface", kRemote, url},
                         output), 0);
    EXPECT_EQ(output, "401");
    ASSERT_EQ(RunProgram({"curl", "-s", "--interface", kRemote, "-u", "alice:pa:ss", url}, output), 0);
    EXPECT_EQ(output, "protected index");
    ASSERT_EQ(RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--interface", kRemote, "-u",
                          "alice:pa:sS", url}, output), 0);
    EXPECT_EQ(output, "401");
}

}  // namespace
