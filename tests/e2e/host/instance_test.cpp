// The option search and the choice of the instance name, in-process and
// through the real binary started under other names and options.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/find_option.h"
#include "host/instance_choice.h"
#include "support/test_server.h"

namespace {

struct OptionCase {
    const char* text;
    const char* option;
    int position;  // -1: not found
};

TEST(FindOption, FindsTheFirstOccurrenceAnywhereIgnoringCase) {
    const OptionCase cases[] = {
        {"-pFoo", "-p", 0},
        {"-PFoo", "-p", 0},
        {"/pFoo", "-p", -1},
        {"/PFoo", "/p", 0},
        {"-x -pFoo", "-p", 3},
        {"-pmy-user", "-u", 4},  // inside another word
        {"-U", "-u", 0},
        {"", "-u", -1},
        {"-", "-u", -1},
        {"a-pb-pc", "-p", 1},
    };
    for (const OptionCase& c : cases) {
        const char* found = FindOption(c.text, c.option);
        int position = found == nullptr ? -1 : static_cast<int>(found - c.text);
        EXPECT_EQ(position, c.position) << "text \"" << c.text << "\" option " << c.option;
    }
}

struct InstanceCase {
    const char* commandLine;
    const char* executable;
    const char* instance;
};

TEST(ChooseInstanceName, FollowsTheOptionOrTheExecutableName) {
    const InstanceCase cases[] = {
        {"-PFoo", "/opt/korvane/korvane", "Foo"},
        {"/pFoo", "/opt/korvane/korvane", "Foo"},
        {"-p", "/opt/korvane/korvane", "korvane"},
        {"-p Foo", "/opt/korvane/korvane", "korvane"},
        {"-pFoo -x", "/opt/korvane/korvane", "Foo -x"},
        {"-x -pFoo", "/opt/korvane/korvane", "Foo"},
        {"-pmy-user", "/opt/korvane/korvane", "my-user"},
        {"", "/opt/bin/Srv.Main", "Srv"},
        {"", "/opt/bin/Srv.Main.exe", "Srv"},
        {"-u", "/srv/x.y/web", "web"},  // only the file name is cut at its '.'
        {"", "korvane", "korvane"},
    };
    for (const InstanceCase& c : cases) {
        EXPECT_EQ(ChooseInstanceName(c.commandLine, c.executable), c.instance)
            << "command line \"" << c.commandLine << "\" executable " << c.executable;
    }
}

TEST(ChooseInstanceName, CutsALongNameTo63Characters) {
    const std::string longName(80, 'n');
    EXPECT_EQ(ChooseInstanceName("-p" + longName, "/x/korvane"), std::string(63, 'n'));
}

// A copy of the binary under another name, inside the site.
std::string CopyBinary(TestSite& site, const std::string& name) {
    namespace fs = std::filesystem;
    fs::create_directories(site.root + "/bin");
    std::string path = site.root + "/bin/" + name;
    fs::copy_file(KORVANE_BINARY, path, fs::copy_options::overwrite_existing);
    return path;
}

TEST(InstanceName, AnExecutableNamedSrvMainServesTheInstanceSrv) {
    TestSite site("Srv");
    TestServer server(site);
    server.executable = CopyBinary(site, "Srv.Main");
    ASSERT_TRUE(server.Start());
    // Every value the server provisioned lies under the instance's own key.
    std::string logDir;
    ASSERT_TRUE(site.GetString("Directories", "LogDir", logDir));
    EXPECT_EQ(logDir, site.root + "/Srv/Logs");
    EXPECT_EQ(server.Stop(), 0);
}

TEST(InstanceName, TheNameRunsToTheEndOfTheCommandLine) {
    // "-pFoo -x" names the instance "Foo -x": its key holds the bindings the
    // server listens on, and the defaults it writes end in that name.
    TestSite site("Foo -x");
    TestServer server(site);
    server.arguments = {"-pFoo", "-x"};
    ASSERT_TRUE(server.Start());
    std::string baseDir;
    ASSERT_TRUE(site.GetString("Directories", "BaseDir", baseDir));
    EXPECT_EQ(baseDir, site.root + "/Foo -x");
    EXPECT_EQ(server.Stop(), 0);
}

TEST(InstanceName, SlashPAndCapitalPNameTheInstance) {
    for (const char* option : {"/pFoo", "-PFoo"}) {
        TestSite site("Foo");
        TestServer server(site);
        server.arguments = {option};
        ASSERT_TRUE(server.Start()) << option;
        std::string baseDir;
        EXPECT_TRUE(site.GetString("Directories", "BaseDir", baseDir)) << option;
        EXPECT_EQ(baseDir, site.root + "/Foo") << option;
        EXPECT_EQ(server.Stop(), 0) << option;
    }
}

TEST(CommandLine, HelpAndVersionAnswerOnlyWhenTheyAreTheWholeLine) {
    TestSite site;
    TestServer help(site);
    help.arguments = {"--help"};
    EXPECT_EQ(help.Run(), 0);
    EXPECT_EQ(help.Output().rfind("Usage: korvane", 0), 0u) << help.Output();
    EXPECT_TRUE(help.ListeningEndpoints().empty());

    TestServer version(site);
    version.arguments = {"--version"};
    EXPECT_EQ(version.Run(), 0);
    // The same release name as the Server header and SERVER_SOFTWARE.
    EXPECT_EQ(version.Output(), "korvane 2.0.6a\n");

    // Anything more is an ordinary start.
    TestServer server(site);
    server.arguments = {"--version", "-x"};
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.Output(), "");
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
