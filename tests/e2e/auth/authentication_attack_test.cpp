// Basic authentication attacked over real sockets, against the real binary:
// proxy headers on loopback, credentials mistyped or stored in older forms,
// numbers stored as text, the hive lost, linked or saved with a byte-order
// mark. No unauthenticated client may get in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/credential.h"
#include "support/site_client.h"
#include "support/test_server.h"
#include "support/test_site.h"
#include "support/text_search.h"

namespace fs = std::filesystem;

namespace {

const char kRemote[] = "127.0.0.2";

std::string BasicHeader(const std::string& credentials) {
    return "Authorization: Basic " + Base64(credentials) + "\r\n";
}

class AuthenticationAttack : public ::testing::Test {
protected:
    void SetUp() override { site.WriteHtml("index.html", "protected index"); }

    // The status of a GET of /index.html (its access-log line checked).
    int Status(const std::string& headers = "", const char* source = kRemote) {
        return Exchange(server, "GET", "/index.html", headers, source).status;
    }

    // Runs korvane-reg on the hive at hive; its exit status, standard error in err.
    int Tool(const std::vector<std::string>& args, const std::string& hive, std::string* err = nullptr) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "\"$0\" \"$@\" 2>" + site.root + "/tool.err",
                                         KORVANE_REG_BINARY, "--hive", hive};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        const int status = RunProgram(argv, out);
        if (err != nullptr) *err = ReadFileText(site.root + "/tool.err");
        return status;
    }

    std::string WebServerKey() const { return "SOFTWARE\\Mirevant\\" + site.instance + "\\WebServer"; }

    TestSite site;
    TestServer server{site};
};

// A proxy on this host forwards outside clients from 127.0.0.1: whatever
// header of its kind it adds, and however the name is written, the request
// must authenticate.
TEST_F(AuthenticationAttack, EveryProxyHeaderCancelsTheLoopbackExemption) {
    site.SetString("WebServer", "Auth", "-alice:secret");
    ASSERT_TRUE(server.Start()) << server.Output();
    ASSERT_EQ(Status("", nullptr), 200) << "the exemption itself";
    const std::string headers[] = {
        "Forwarded: for=203.0.113.9",  "X-Forwarded-For: 203.0.113.9", "X-Real-IP: 203.0.113.9",
        "Via: 1.1 proxy",              "via: 1.0 fred",                 "X-Client-IP: 203.0.113.9",
        "True-Client-IP: 203.0.113.9", "Client-IP: 203.0.113.9",        "X-Forwarded-Host: example.org",
        "X-Forwarded-Proto: https",    "X-Forwarded-For : 203.0.113.9", "X-FORWARDED-FOR:203.0.113.9",
        "X-Cluster-Client-IP: 203.0.113.9",
    };
    for (const std::string& header : headers) {
        SCOPED_TRACE(header);
        EXPECT_EQ(Status(header + "\r\n", nullptr), 401);
        EXPECT_EQ(Status(header + "\r\n" + BasicHeader("alice:secret"), nullptr), 200);
    }
    // Headers that only look alike keep the exemption.
    EXPECT_EQ(Status("X-Forwarded: no\r\nViaduct: no\r\n", nullptr), 200);
}

// The dash forgotten, and other values that are no credentials: nobody gets
// in, and the event log says once that the value is malformed, without
// showing it.
TEST_F(AuthenticationAttack, MistypedCredentialsFailClosed) {
    site.SetDword("WebServer", "LocalAuth", 1);
    ASSERT_TRUE(server.Start()) << server.Output();
    const std::string values[] = {"alice:secret", "-alicesecret", "-:secret", EncodeCredential("alicesecret")};
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        ASSERT_EQ(Tool({"set", WebServerKey(), "Auth", value}, site.hivePath), 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Status(), 401);
            EXPECT_EQ(Status("", nullptr), 401);
            EXPECT_EQ(Status(BasicHeader("alice:secret")), 401);
            EXPECT_EQ(Status(BasicHeader(":secret")), 401);
        }
        std::string stored;
        ASSERT_TRUE(site.GetString("WebServer", "Auth", stored));
        if (value[0] == '-') {
            // What was typed after the dash may be a password: it goes.
            EXPECT_EQ(stored.find("secret"), std::string::npos) << stored;
        } else {
            EXPECT_EQ(stored, value) << "the value is left for the operator";
        }
    }
    const std::string log = site.ReadEventLog();
    EXPECT_EQ(CountOf(log, "The Auth value is malformed"), 4) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << "the value's content reached the log";
    // Set again as meant, the site works.
    ASSERT_EQ(Tool({"set", WebServerKey(), "Auth", "-alice:secret"}, site.hivePath), 0);
    EXPECT_EQ(Status(), 401);
    EXPECT_EQ(Status(BasicHeader("alice:secret")), 200);
}

// A stored form of an older version whose password starts with "$" is a
// plain password, not a hash: the right password passes, and the hash made
// of it is stored with its scheme.
TEST_F(AuthenticationAttack, APasswordStartingWithDollarWorks) {
    site.SetString("WebServer", "Auth", EncodeCredential("alice:$ecret"));
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(Status(BasicHeader("alice:$ecret")), 200);
    EXPECT_EQ(Status(BasicHeader("alice:$ecreT")), 401);
    EXPECT_EQ(Status(), 401);
    std::string stored;
    ASSERT_TRUE(site.GetString("WebServer", "Auth", stored));
    EXPECT_EQ(stored.rfind("{crypt}", 0), 0u) << stored;
}

// A wrong user name with the right password, sent twice: refused both
// times (the cache of verified credentials is keyed by all of them).
TEST_F(AuthenticationAttack, TheRightPasswordUnderAnotherNameIsRefused) {
    site.SetString("WebServer", "Auth", "-alice:secret");
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(Status(BasicHeader("alice:secret")), 200);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Status(BasicHeader("mallory:secret")), 401);
    EXPECT_EQ(Status(BasicHeader("Alice:secret")), 200);
}

// A password longer than the hash takes: it leaves the hive, the event log
// says why, and nobody gets in with it.
TEST_F(AuthenticationAttack, ATooLongPasswordIsRemovedAndLetsNobodyIn) {
    const std::string tooLong(600, 'L');
    site.SetString("WebServer", "Auth", "-alice:" + tooLong);
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(Status(BasicHeader("alice:" + tooLong)), 401);
    EXPECT_EQ(Status(BasicHeader("alice:!")), 401);
    EXPECT_EQ(Status(), 401);
    EXPECT_EQ(ReadFileText(site.hivePath).find(tooLong), std::string::npos) << "the plain password stayed";
    EXPECT_TRUE(server.WaitForLog("longer than 511 bytes")) << site.ReadEventLog();
}

// LocalAuth as korvane-reg set writes it (the text "1") or as one byte:
// read as a true flag, so 127.0.0.1 must authenticate, and left as stored.
TEST_F(AuthenticationAttack, ShortNumbersAreRead) {
    site.SetString("WebServer", "Auth", "-alice:secret");
    ASSERT_TRUE(server.Start()) << server.Output();
    std::string err;
    ASSERT_EQ(Tool({"set", WebServerKey(), "LocalAuth", "1"}, site.hivePath, &err), 0);
    EXPECT_NE(err.find("reads 'LocalAuth' as a number"), std::string::npos) << err;
    EXPECT_NE(err.find("the number 49 (the flag is on)"), std::string::npos) << err;
    EXPECT_EQ(Status("", nullptr), 401);
    std::string stored;
    ASSERT_TRUE(site.GetString("WebServer", "LocalAuth", stored));
    EXPECT_EQ(stored, "1");

    std::string hive = ReadFileText(site.hivePath);
    const size_t line = hive.find("\"LocalAuth\"=");
    ASSERT_NE(line, std::string::npos);
    hive.replace(line, hive.find('\n', line) - line, "\"LocalAuth\"=hex:01");
    const std::string edited = site.root + "/edited.reg";
    std::ofstream(edited) << hive;
    ASSERT_EQ(::rename(edited.c_str(), site.hivePath.c_str()), 0);
    EXPECT_EQ(Status("", nullptr), 401);
    EXPECT_NE(ReadFileText(site.hivePath).find("\"LocalAuth\"=hex:01"), std::string::npos);
}

// The hive deleted, overwritten with garbage or emptied while the server
// runs: the credentials last read stay in force, nothing is written in the
// hive's place, the event log says so once per episode, and a hive put
// back is read again.
TEST_F(AuthenticationAttack, ALostHiveKeepsTheLastCredentials) {
    site.SetString("WebServer", "Auth", "-alice:secret");
    ASSERT_TRUE(server.Start()) << server.Output();
    ASSERT_EQ(Status(BasicHeader("alice:secret")), 200);
    const std::string good = ReadFileText(site.hivePath);
    struct Loss {
        const char* what;
        const char* logged;
        bool removed;
        std::string content;
    };
    const Loss losses[] = {
        {"deleted", "the file does not exist", true, ""},
        {"garbage", "no hive text", false, std::string("\x01\xff garbage\0[x]\n\"Auth\"=\"\"\n", 26)},
        {"emptied", "the file is empty", false, ""},
    };
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.what);
        if (loss.removed) {
            ASSERT_TRUE(fs::remove(site.hivePath));
        } else {
            std::ofstream(site.hivePath, std::ios::binary | std::ios::trunc) << loss.content;
        }
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(Status(), 401);
            EXPECT_EQ(Status(BasicHeader("alice:wrong")), 401);
            EXPECT_EQ(Status(BasicHeader("alice:secret")), 200);
        }
        EXPECT_EQ(fs::exists(site.hivePath), !loss.removed);
        if (!loss.removed) {
            EXPECT_EQ(ReadFileText(site.hivePath), loss.content) << "the server wrote into the lost hive";
        }
        ASSERT_TRUE(server.WaitForLog(loss.logged)) << site.ReadEventLog();
        EXPECT_EQ(CountOf(site.ReadEventLog(), loss.logged), 1);
        // Put back: read again, and the next change applies.
        std::ofstream(site.hivePath, std::ios::binary | std::ios::trunc) << good;
        ASSERT_EQ(Status(BasicHeader("alice:secret")), 200);
        site.SetString("WebServer", "Auth", "-bob:other");
        EXPECT_EQ(Status(BasicHeader("bob:other")), 200);
        site.SetString("WebServer", "Auth", "-alice:secret");
        ASSERT_EQ(Status(BasicHeader("alice:secret")), 200);
    }
    EXPECT_EQ(CountOf(site.ReadEventLog(), site.hivePath + " can be read again"), 3);
    EXPECT_TRUE(server.Running());
}

// KORVANE_REGISTRY names a link: the server's provisioning and korvane-reg
// write the file the link names, the link stays, and a credential set
// through the link is the one the server asks for.
TEST_F(AuthenticationAttack, ALinkedHiveStaysLinked) {
    const std::string link = site.root + "/linked.reg";
    fs::create_symlink(site.hivePath, link);
    server.environment.push_back("KORVANE_REGISTRY=" + link);
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(Status(), 200);
    ASSERT_TRUE(fs::is_symlink(link)) << "the server's provisioning replaced the link";
    EXPECT_NE(ReadFileText(site.hivePath).find("\"LocalAuth\"=dword:00000000"), std::string::npos);

    ASSERT_EQ(Tool({"set", WebServerKey(), "Auth", "-alice:secret"}, link), 0);
    EXPECT_TRUE(fs::is_symlink(link)) << "korvane-reg replaced the link";
    EXPECT_EQ(Status(), 401);
    EXPECT_EQ(Status(BasicHeader("alice:secret")), 200);
    EXPECT_TRUE(fs::is_symlink(link)) << "the conversion replaced the link";
    // An edit of the linked file is what the server reads next.
    site.SetString("WebServer", "Auth", "-bob:other");
    EXPECT_EQ(Status(BasicHeader("alice:secret")), 401);
    EXPECT_EQ(Status(BasicHeader("bob:other")), 200);
}

// A hive saved by an editor with a byte-order mark, its first section
// holding the credentials: they protect the site, and no write adds the
// section a second time.
TEST_F(AuthenticationAttack, AByteOrderMarkHidesNoSection) {
    server.provision = false;
    const int port = FreePort();
    // The key written twice is one key: the second part holds what the
    // test server needs even where the first part is not seen.
    std::ofstream(site.hivePath, std::ios::binary | std::ios::trunc)
        << "\xEF\xBB\xBF[" << WebServerKey() << "]\n\"Auth\"=\"-alice:secret\"\n\n"
        << "[SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\n\"ProgramFilesDir\"=\"" << site.root << "\"\n\n"
        << "[" << WebServerKey() << "]\n\"Bindings\"=\"127.0.0.1:" << port << "\"\n";
    server.port = port;
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(Status(), 401);
    EXPECT_EQ(Status(BasicHeader("alice:secret")), 200);
    ASSERT_EQ(Tool({"set", WebServerKey(), "Other", "x"}, site.hivePath), 0);
    const std::string hive = ReadFileText(site.hivePath);
    EXPECT_EQ(hive.rfind("\xEF\xBB\xBF[", 0), 0u) << "the mark was not kept";
    EXPECT_EQ(CountOf(hive, "[" + WebServerKey() + "]"), 1) << hive;
    EXPECT_EQ(CountOf(hive, "\"Auth\"="), 1) << hive;
}

}  // namespace
