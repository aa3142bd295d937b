// ServerSettings: the load, the area, and the values read anew per call.
#include "config/credential.h"
#include "config/instance.h"
#include "config/password_hash.h"
#include "config/registry_store.h"
#include "config/server_settings.h"
#include "support/temp_hive.h"

using namespace platform;

class Settings : public TempHive {
protected:
    void SetUp() override {
        TempHive::SetUp();
        SetInstanceName("korvane");
    }
    const std::string webServer = "SOFTWARE\\Mirevant\\korvane\\WebServer";
    ServerSettings settings;
};

TEST_F(Settings, LoadProvisionsItsValuesAndOpensTheSiteToEveryone) {
    ASSERT_TRUE(settings.Load());
    for (const char* name : {"DefHtmlFile", "Bindings", "LocalAuth", "Auth"}) {
        HiveValue value;
        EXPECT_TRUE(HiveQueryValue(webServer, name, value)) << name;
    }
    HiveValue auth;
    ASSERT_TRUE(HiveQueryValue(webServer, "Auth", auth));
    EXPECT_EQ(auth.bytes, Sz(""));
    std::string user, password;
    EXPECT_FALSE(settings.GetCredentials(user, password));
    EXPECT_EQ(user, "");
    EXPECT_TRUE(settings.SkipLocalAuth());
    EXPECT_TRUE(settings.AccessLogEnabled());
    EXPECT_EQ(settings.GetLogDir(), "/opt/korvane/Logs");
    EXPECT_EQ(settings.GetLogRotation(), "None");
    EXPECT_EQ(settings.GetMaxLogFileSize(), 10000);
}

TEST_F(Settings, EveryUrlFallsIntoTheOneArea) {
    ASSERT_TRUE(WriteString("SOFTWARE\\Mirevant\\korvane\\Directories", "HtmlDir", "/srv/www"));
    ASSERT_TRUE(WriteString(webServer, "DefHtmlFile", "index.htm default.html"));
    ASSERT_TRUE(settings.Load());
    ASSERT_TRUE(settings.Load());  // a second load still leaves one area
    for (const char* url : {"/", "/a/b.html", "/../../etc/passwd", ""}) {
        WebArea area;
        ASSERT_TRUE(settings.GetArea(url, area)) << url;
        EXPECT_EQ(area.root, "");
        EXPECT_EQ(area.directory, "/srv/www");
        EXPECT_EQ(area.defaultFiles, "index.htm default.html");
        EXPECT_TRUE(area.allowScripts);
        EXPECT_TRUE(area.allowFiles);
        EXPECT_TRUE(area.allowThird);
    }
    // The area is fixed at load time.
    ASSERT_TRUE(WriteString("SOFTWARE\\Mirevant\\korvane\\Directories", "HtmlDir", "/elsewhere"));
    WebArea area;
    ASSERT_TRUE(settings.GetArea("/", area));
    EXPECT_EQ(area.directory, "/srv/www");
}

TEST_F(Settings, PerCallValuesFollowTheHive) {
    ASSERT_TRUE(settings.Load());
    EXPECT_EQ(settings.GetBindings(), "*:80");
    ASSERT_TRUE(WriteString(webServer, "Bindings", "127.0.0.1:8080"));
    EXPECT_EQ(settings.GetBindings(), "127.0.0.1:8080");
    ASSERT_TRUE(WriteFlag(webServer, "LocalAuth", true));
    EXPECT_FALSE(settings.SkipLocalAuth());
    ASSERT_TRUE(HiveDeleteValue(webServer, "LocalAuth"));
    EXPECT_TRUE(settings.SkipLocalAuth());
}

TEST_F(Settings, CredentialsSplitAtTheFirstColon) {
    ASSERT_TRUE(settings.Load());
    struct Case {
        std::string plain;
        bool configured;
        std::string user;
        std::string password;  // empty: a hash is expected
    };
    const Case cases[] = {
        {"alice:*", true, "alice", "*"},
        {"*:*", true, "*", "*"},
        {"alice:", true, "alice", ""},
        // A stored text without a colon or without a user name was meant to
        // protect the site: it fails closed, with a user name and password
        // no client can match.
        {"nocolon", true, std::string(1, '\0'), "!"},
        {":*", true, std::string(1, '\0'), "!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        ASSERT_TRUE(WriteString(webServer, "Auth", EncodeCredential(c.plain)));
        std::string user, password;
        EXPECT_EQ(settings.GetCredentials(user, password), c.configured);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(password, c.password);
    }
    // Two colons: the second one belongs to the password.
    ASSERT_TRUE(WriteString(webServer, "Auth", "-bob:pa:ss"));
    std::string user, password;
    ASSERT_TRUE(settings.GetCredentials(user, password));
    EXPECT_EQ(user, "bob");
    EXPECT_TRUE(VerifyPassword("pa:ss", password));
    EXPECT_FALSE(VerifyPassword("pa", password));
}

TEST_F(Settings, ChangedCredentialsApplyToTheNextCall) {
    ASSERT_TRUE(WriteString(webServer, "Auth", "-alice:first"));
    ASSERT_TRUE(settings.Load());
    std::string user, password;
    ASSERT_TRUE(settings.GetCredentials(user, password));
    EXPECT_EQ(user, "alice");
    EXPECT_TRUE(VerifyPassword("first", password));

    ASSERT_TRUE(WriteString(webServer, "Auth", "-carol:second"));
    std::string user2, password2;
    ASSERT_TRUE(settings.GetCredentials(user2, password2));
    EXPECT_EQ(user2, "carol");
    EXPECT_TRUE(VerifyPassword("second", password2));
    EXPECT_FALSE(VerifyPassword("first", password2));

    ASSERT_TRUE(WriteString(webServer, "Auth", "-"));
    std::string user3, password3;
    EXPECT_FALSE(settings.GetCredentials(user3, password3));
}

// A hive that cannot be read at all (here its directory is a file, as at a
// first start with a broken installation) says nothing about the
// credentials or the loopback exemption: neither opens the site. A hive
// that simply does not exist yet is a new instance, open to everyone.
TEST_F(Settings, AnUnreadableHiveOpensNothing) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/etc") << "a file where the hive's directory should be";
    std::string user, password;
    EXPECT_TRUE(settings.GetCredentials(user, password));
    EXPECT_EQ(user, std::string(1, '\0'));
    EXPECT_FALSE(VerifyPassword("", password));
    EXPECT_FALSE(settings.SkipLocalAuth());

    std::filesystem::remove(dir + "/etc");
    EXPECT_FALSE(settings.GetCredentials(user = "", password = ""));
    EXPECT_TRUE(settings.SkipLocalAuth());
}
