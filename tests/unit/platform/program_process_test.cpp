// Programs as the platform starts, waits for and stops them: a session of
// their own, and the stop of programs reaching every wait and ending whole
// groups.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "support/process_end.h"
#include "support/test_site.h"

namespace {

struct Program {
    platform::Process process;
    int output = platform::kInvalidFile;
    ~Program() {
        platform::ProcessClose(process);
        platform::FileClose(output);
    }
};

bool Start(Program& program, const std::vector<std::string>& argv) {
    int writeEnd;
    if (!platform::PipeCreate(program.output, writeEnd)) return false;
    bool started = platform::ProcessStart(argv, "", "PATH=/bin:/usr/bin\0", platform::kInvalidFile, writeEnd,
                                          program.process);
    platform::FileClose(writeEnd);
    return started;
}

// Everything the program writes until its output ends.
std::string ReadAll(int output) {
    std::string text;
    char chunk[4096];
    for (int n; (n = platform::PipeRead(output, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    return text;
}

// The first line, without waiting for the end of the output.
std::string ReadLine(int output) {
    std::string text;
    char c;
    while (platform::PipeRead(output, &c, 1) == 1 && c != '\n') text.push_back(c);
    return text;
}

class ProgramProcess : public testing::Test {
protected:
    void TearDown() override { platform::ProgramsAllow(); }
};

// What a program signals with kill 0 stays within its own group, and the
// server's session is not its own.
TEST_F(ProgramProcess, RunsInASessionAndGroupOfItsOwn) {
    Program program;
    ASSERT_TRUE(Start(program, {"/bin/cat", "/proc/self/stat"}));
    std::string stat = ReadAll(program.output);
    size_t close = stat.rfind(')');
    ASSERT_NE(close, std::string::npos) << stat;
    std::istringstream fields(stat.substr(close + 2));
    char state;
    long parent, group, session;
    fields >> state >> parent >> group >> session;
    EXPECT_EQ(parent, getpid());
    EXPECT_EQ(group, program.process.native.pid);
    EXPECT_EQ(session, program.process.native.pid);
    EXPECT_NE(session, getsid(0));
    EXPECT_EQ(platform::ProcessWait(program.process, 10000), platform::WaitResult::Ended);
}

// The exit code as a wait reports it: the program's exit status, or the
// signal that ended it above every exit status.
TEST_F(ProgramProcess, ExitCodeIsTheExitStatusOrTheSignalAboveIt) {
    struct Case {
        const char* script;
        uint32_t exitCode;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", platform::kExitCodeSignalBase + SIGTERM},
        {"kill -HUP $$", platform::kExitCodeSignalBase + SIGHUP},
    };
    for (const Case& c : cases) {
        Program program;
        ASSERT_TRUE(Start(program, {"/bin/sh", "-c", c.script})) << c.script;
        ASSERT_EQ(platform::ProcessWait(program.process, 10000), platform::WaitResult::Ended) << c.script;
        EXPECT_TRUE(program.process.ended) << c.script;
        EXPECT_EQ(program.process.exitCode, c.exitCode) << c.script;
    }
}

TEST_F(ProgramProcess, ATerminatedProgramEndsWithTheKillSignalsCode) {
    Program program;
    ASSERT_TRUE(Start(program, {"/bin/sleep", "300"}));
    EXPECT_FALSE(program.process.ended);
    EXPECT_TRUE(platform::ProcessTerminate(program.process));
    EXPECT_TRUE(program.process.ended);
    EXPECT_EQ(program.process.exitCode, platform::kExitCodeSignalBase + SIGKILL);
}

// The stop ends every program's group at once, also of one nobody waits on,
// wakes a read of its output and a wait for its end, and refuses new
// programs until programs are allowed again.
TEST_F(ProgramProcess, StopEndsEveryGroupAndEveryWait) {
    Program reader, waited;
    ASSERT_TRUE(Start(reader, {"/bin/sh", "-c", "sleep 300 & echo $!; exec sleep 300"}));
    ASSERT_TRUE(Start(waited, {"/bin/sh", "-c", "exec >&-; sleep 300 >/dev/null & exec sleep 300"}));
    const pid_t grandchild = std::atoi(ReadLine(reader.output).c_str());
    ASSERT_GT(grandchild, 0);

    int readResult = 0, readError = 0;
    platform::WaitResult waitResult = platform::WaitResult::Ended;
    std::thread readThread([&] {
        char chunk[64];
        readResult = platform::PipeRead(reader.output, chunk, sizeof chunk);
        readError = platform::LastError();
    });
    std::thread waitThread([&] { waitResult = platform::ProcessWait(waited.process, 600000); });
    // Both are (most likely) waiting by now; the stop must reach them there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform::ProgramsStop();
    readThread.join();
    waitThread.join();
    EXPECT_EQ(readResult, -1);
    EXPECT_EQ(readError, platform::kErrorOperationAborted);
    EXPECT_EQ(waitResult, platform::WaitResult::Stopped);

    // Ended by the stop itself, with what they started.
    EXPECT_TRUE(ProcessEndsSoon(grandchild));
    EXPECT_TRUE(ProcessEndsSoon(reader.process.native.pid));
    EXPECT_TRUE(ProcessEndsSoon(waited.process.native.pid));
    Program refused;
    EXPECT_FALSE(Start(refused, {"/bin/true"}));
    EXPECT_EQ(platform::LastError(), platform::kErrorOperationAborted);

    platform::ProgramsAllow();
    EXPECT_EQ(platform::ProcessWait(reader.process, 10000), platform::WaitResult::Ended);
    EXPECT_EQ(platform::ProcessWait(waited.process, 10000), platform::WaitResult::Ended);
    Program again;
    ASSERT_TRUE(Start(again, {"/bin/echo", "again"}));
    EXPECT_EQ(ReadAll(again.output), "again\n");
}

}  // namespace
