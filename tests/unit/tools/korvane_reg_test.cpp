// korvane-reg against the server's own readers and writers, on a site's
// temporary hive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "config/instance.h"
#include "config/registry_store.h"
#include "config/server_settings.h"
#include "support/test_site.h"

namespace {

struct ToolResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs korvane-reg with the arguments, its output captured in files.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& scratch) {
    // The names are fixed, so each run overwrites the last one's output, and runs at the same time
    // need a scratch directory of their own. With files instead of pipes the parent can wait first
    // and read afterwards, as a long output cannot block the child.
    const std::string outPath = scratch + "/tool.out";
    const std::string errPath = scratch + "/tool.err";
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit ends the child without running the exit handlers or flushing the buffers it copied
        // from the test process. Status 127 stands for a tool that could not be started and
        // matches no status the tests expect.
        if (out < 0 || err < 0) _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        // execv needs an array ended by a null pointer, with the program itself first. The
        // pointers borrow from args, which stays alive until the exec replaces the process. No
        // shell is involved, so blanks and backslashes in an argument arrive as they are.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(KORVANE_REG_BINARY));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(KORVANE_REG_BINARY, argv.data());
        _exit(127);
    }
    ToolResult result;
    int status = 0;
    // A failed fork, a failed wait or a death by signal leaves the status at -1, which no expected
    // exit code equals.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = ReadFileText(outPath);
    result.err = ReadFileText(errPath);
    return result;
}

class KorvaneReg : public ::testing::Test {
protected:
    void SetUp() override {
        // The tool inherits this variable across fork and execv, and so finds the site's hive
        // without a --hive option.
        setenv("KORVANE_REGISTRY", site.hivePath.c_str(), 1);
        SetInstanceName(site.instance);
    }
    void TearDown() override {
        // The environment and the instance name belong to the whole process, so they are put back
        // for the tests that run after this one.
        unsetenv("KORVANE_REGISTRY");
        SetInstanceName("korvane");
    }
    ToolResult Tool(const std::vector<std::string>& args) { return RunTool(args, site.root); }

    TestSite site{"regtool"};
    // The third part of the path has to match the instance name given to the site above, or the
    // tool and the server functions would work on different keys.
    const std::string webServer = "SOFTWARE\\Mirevant\\regtool\\WebServer";
    const std::string general = "SOFTWARE\\Mirevant\\regtool\\General";
};

}  // namespace

TEST_F(KorvaneReg, WhatTheToolWritesTheServerReadsAndBack) {
    ToolResult set = Tool({"set", "HKLM\\" + webServer, "Bindings", "127.0.0.1:8080 *:81"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "");
    ServerSettings settings;
    ASSERT_TRUE(settings.Load());
    EXPECT_EQ(settings.GetBindings(), "127.0.0.1:8080 *:81");

    // Key and value names match whatever their case, and the HKLM prefix may be left out: this
    // writes the same LogLevel the server reads. 0x1f is 16 + 15 = 31.
    ASSERT_EQ(Tool({"set-dword", "software\\mirevant\\REGTOOL\\webserver", "loglevel", "0x1f"}).status, 0);
    EXPECT_EQ(GetLogLevel(), 31);
    // The largest DWORD, 0xFFFFFFFF, comes back as -1 because the server's getter gives a signed
    // number.
    ASSERT_EQ(Tool({"set-dword", webServer, "LogLevel", "4294967295"}).status, 0);
    EXPECT_EQ(GetLogLevel(), -1);

    // The server's provisioned values, as the tool shows them.
    EXPECT_EQ(Tool({"get", general, "MaxLogFileSize"}).out, "10000\n");
    EXPECT_EQ(Tool({"get", "SOFTWARE\\Mirevant\\regtool\\Directories", "HtmlDir"}).out, site.htmlDir + "\n");

    // A deleted value is provisioned again at the server's next read.
    ASSERT_TRUE(WriteString(general, "LogRotation", "Weekly"));
    EXPECT_EQ(Tool({"get", general, "logrotation"}).out, "Weekly\n");
    ASSERT_EQ(Tool({"delete", general, "LogRotation"}).status, 0);
    std::string text;
    // This plain read must come before GetLogRotation, which writes the default back into the
    // hive, where the tool then finds it.
    EXPECT_FALSE(ReadString(general, "LogRotation", text));
    EXPECT_EQ(GetLogRotation(), "None");
    EXPECT_EQ(Tool({"get", general, "LogRotation"}).out, "None\n");
}

TEST_F(KorvaneReg, ListShowsNameTypeAndValue) {
    ASSERT_TRUE(WriteString(general, "LogRotation", "Daily"));
    ASSERT_TRUE(WriteDword(general, "MaxLogFileSize", 1));
    ASSERT_TRUE(WriteString(general, "Odd", "two\nlines"));
    ToolResult list = Tool({"list", general});
    ASSERT_EQ(list.status, 0) << list.err;
    // The whole output is compared, so the key must hold just these three values; no server
    // settings are loaded before the listing. The line feed is shown as the four characters \x0A,
    // which keeps one value on one line.
    EXPECT_EQ(list.out,
              "LogRotation\tREG_SZ\tDaily\n"
              "MaxLogFileSize\tREG_DWORD\t1\n"
              "Odd\tREG_SZ\ttwo\\x0Alines\n");
    // get prints a text exactly as stored.
    EXPECT_EQ(Tool({"get", general, "Odd"}).out, "two\nlines\n");
}

TEST_F(KorvaneReg, EnteredCredentialsAreHashedAtTheServersFirstRead) {
    // The leading '-' marks credentials entered as plain text. Load replaces them in the hive, so
    // the stored value has to be fetched after it.
    ASSERT_EQ(Tool({"set", webServer, "Auth", "-alice:correct horse"}).status, 0);
    ServerSettings settings;
    ASSERT_TRUE(settings.Load());
    std::string stored = Tool({"get", webServer, "Auth"}).out;
    EXPECT_NE(stored[0], '-');
    EXPECT_EQ(stored.find("correct"), std::string::npos);
    // The raw file is searched too, since a leftover of the plain text elsewhere in the hive would
    // not show in the value itself.
    EXPECT_EQ(ReadFileText(site.hivePath).find("correct horse"), std::string::npos);
    std::string user, password;
    ASSERT_TRUE(settings.GetCredentials(user, password));
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password[0], '$');
}

TEST_F(KorvaneReg, MistakesGiveClearErrorsAndExitCodes) {
    ASSERT_TRUE(WriteString(general, "LogRotation", "None"));
    // Taken after a first write, so that the comparison at the end has a real hive with content to
    // compare.
    const std::string before = ReadFileText(site.hivePath);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Status 1 means a well-formed command whose key or value does not exist, 2 a command line
    // that is itself wrong. Among the numbers, 4294967296 is one above the largest DWORD, "0x" has
    // no digits, and "12k" and "0x1g" end in characters that are no digits of their base. The bad
    // paths have an empty part: in the middle, at the front, or after HKLM.
    const Case cases[] = {
        {{"get", general, "NoSuchValue"}, 1, "no value 'NoSuchValue'"},
        {{"delete", general, "NoSuchValue"}, 1, "no value 'NoSuchValue'"},
        {{"list", "SOFTWARE\\NoSuchKey"}, 1, "no key 'SOFTWARE\\NoSuchKey'"},
        {{"get", "SOFTWARE\\\\Mirevant", "X"}, 2, "bad key path"},
        {{"set", "\\SOFTWARE", "X", "y"}, 2, "bad key path"},
        {{"list", "HKLM\\"}, 2, "bad key path"},
        {{"set-dword", general, "MaxLogFileSize", "-1"}, 2, "bad number '-1'"},
        {{"set-dword", general, "MaxLogFileSize", "4294967296"}, 2, "bad number"},
        {{"set-dword", general, "MaxLogFileSize", "12k"}, 2, "bad number"},
        {{"set-dword", general, "MaxLogFileSize", "0x"}, 2, "bad number"},
        {{"set-dword", general, "MaxLogFileSize", "0x1g"}, 2, "bad number"},
        {{"set", general, "LogRotation"}, 2, "set takes 3 argument(s)"},
        {{"frobnicate", general}, 2, "unknown command 'frobnicate'"},
        {{}, 2, "no command given"},
        {{"--hive"}, 2, "--hive needs a path"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        ToolResult result = Tool(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(ReadFileText(site.hivePath), before) << "a failed command changes nothing";

    ToolResult help = Tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("set-dword KEY NAME NUMBER"), std::string::npos);
}

TEST_F(KorvaneReg, HiveOptionOverridesTheEnvironment) {
    const std::string other = site.root + "/other/registry.reg";
    // The option is tried in both forms, with the path as the next argument here and joined by '='
    // below.
    ASSERT_EQ(Tool({"--hive", other, "set", general, "LogRotation", "Monthly"}).status, 0);
    EXPECT_EQ(Tool({"--hive=" + other, "get", general, "LogRotation"}).out, "Monthly\n");
    EXPECT_NE(ReadFileText(other).find("\"ProgramFilesDir\"=\"/opt\""), std::string::npos)
        << "a new hive is seeded";
    // ReadString runs in the test process and still follows the environment variable, so it looks
    // into the site's hive and not the other one.
    std::string text;
    EXPECT_FALSE(ReadString(general, "LogRotation", text)) << "the site's hive is untouched";
}

// Both writers change the same hive under different keys, 200 tool runs each. If one run could
// save over a change made since it had read the file, a value of the other writer would be missing
// at the end.
TEST_F(KorvaneReg, ToolsRunningAtOnceLoseNothing) {
    constexpr int kWriters = 2;
    constexpr int kValues = 200;
    pid_t writers[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            // RunTool's output files have fixed names, so a shared directory would mix up the two
            // writers' output.
            const std::string scratch = site.root + "/w" + std::to_string(w);
            mkdir(scratch.c_str(), 0700);
            int failures = 0;
            for (int i = 0; i < kValues; ++i) {
                ToolResult r = RunTool({"set-dword", "SOFTWARE\\Tools\\W" + std::to_string(w),
                                        "v" + std::to_string(i), std::to_string(i)},
                                       scratch);
                if (r.status != 0) ++failures;
            }
            // The child must end here: going on would run the rest of the test, and the fixture's
            // clean-up, a second time.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValues; ++i) {
            uint32_t number = 0;
            // Each value holds its own index, so a wrong number shows up as well as a missing one.
            ASSERT_TRUE(ReadDword("SOFTWARE\\Tools\\W" + std::to_string(w), "v" + std::to_string(i), number));
            EXPECT_EQ(number, static_cast<uint32_t>(i));
        }
    }
}

// A text set where the server reads a number is stored all the same, and
// the tool says what the server will read; other values set quietly.
TEST_F(KorvaneReg, TextForANumberIsStoredWithANote) {
    struct Case {
        std::string key;
        std::string name;
        std::string text;
        const char* note;  // null: none
    };
    // A text is stored with its closing NUL. "1" is therefore two bytes and reads as character
    // code 49, and "0" as 48, which is not zero and so turns the flag on. An empty text is the NUL
    // alone and reads as 0. "10000" takes six bytes, more than a DWORD's four. The last two cases
    // show that the name alone does not bring the note: the key must be the one where the server
    // reads that number.
    const Case cases[] = {
        {webServer, "LocalAuth", "1", "stored as 2 bytes, which the server reads as the number 49 (the flag is on)"},
        {webServer, "runasservice", "0", "reads as the number 48 (the flag is on)"},
        {webServer, "LogLevel", "", "reads as the number 0"},
        {"HKLM\\" + general, "MaxLogFileSize", "10000", "so the server replaces it by its default"},
        {webServer, "Bindings", "*:81", nullptr},
        {general, "LocalAuth", "1", nullptr},
        {"SOFTWARE\\Other\\WebServer", "LogLevel", "1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " " + c.name);
        ToolResult result = Tool({"set", c.key, c.name, c.text});
        // The note goes to the error output but is no failure, so the exit status stays 0.
        EXPECT_EQ(result.status, 0);
        if (c.note != nullptr) {
            // The note repeats the name as it was typed, "runasservice" included, not the server's
            // spelling.
            EXPECT_NE(result.err.find("note: the server reads '" + c.name + "' as a number"), std::string::npos)
                << result.err;
            EXPECT_NE(result.err.find(c.note), std::string::npos) << result.err;
        } else {
            EXPECT_EQ(result.err, "");
        }
        EXPECT_EQ(Tool({"get", c.key, c.name}).out, c.text + "\n") << "the text is stored as given";
    }
}

// A file in the hive's place that holds a NUL byte is no hive: the tool
// says so and writes nothing into it.
TEST_F(KorvaneReg, AFileThatIsNoHiveTextIsNeverWritten) {
    // The length is given because the literal holds a NUL, at which the string would otherwise end
    // after two bytes.
    const std::string garbage("\x01\xff\0[x]\n", 7);
    {
        // The inner block closes the stream, so the bytes are in the file before the tool opens
        // it.
        std::ofstream out(site.hivePath, std::ios::binary | std::ios::trunc);
        out << garbage;
    }
    // Reading is refused like writing, with status 1.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", general, "LogRotation", "Daily"}, {"get", general, "LogRotation"}}) {
        ToolResult result = Tool(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("the file holds a NUL byte and is no hive text"), std::string::npos) << result.err;
    }
    EXPECT_EQ(ReadFileText(site.hivePath), garbage);
}
