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
#include "process_end.h"
#include "support/test_site.h"

namespace {

struct Program {
    platform::Process process;
    int output = platform::kInvalidFile;
    ~Program() {
        platform::CloseProcess(process);
        platform::CloseHandle(output);
    }
};

bool Start(Program& program, const std::vector<std::string>& argv) {
    int writeEnd;
    if (!platform::CreatePipe(program.output, writeEnd)) return false;
    bool started = platform::StartProcess(argv, "", "PATH=/bin:/usr/bin\0", platform::kInvalidFile, writeEnd,
                                          program.process);
    platform::CloseHandle(writeEnd);
    return started;
}

// Everything the program writes until its output ends.
std::string ReadAll(int output) {
    std::string text;
    char chunk[4096];
    for (int n; (n = platform::ReadPipe(output, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    return text;
}

// The first line, without waiting for the end of the output.
std::string ReadLine(int output) {
    std::string text;
    char c;
    while (platform::ReadPipe(output, &c, 1) == 1 && c != '\n') text.push_back(c);
    return text;
}

class ProgramProcess : public testing::Test {
protected:
    void TearDown() override { platform::AllowPrograms(); }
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
    EXPECT_EQ(group, program.process.pid);
    EXPECT_EQ(session, program.process.pid);
    EXPECT_NE(session, getsid(0));
    EXPECT_EQ(platform::WaitForProcess(program.process, 10000), platform::WaitResult::Ended);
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
        readResult = platform::ReadPipe(reader.output, chunk, sizeof chunk);
        readError = platform::LastError();
    });
    std::thread waitThread([&] { waitResult = platform::WaitForProcess(waited.process, 600000); });
    // Both are (most likely) waiting by now; the stop must reach them there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform::StopPrograms();
    readThread.join();
    waitThread.join();
    EXPECT_EQ(readResult, -1);
    EXPECT_EQ(readError, platform::kErrorOperationAborted);
    EXPECT_EQ(waitResult, platform::WaitResult::Stopped);

    // Ended by the stop itself, with what they started.
    EXPECT_TRUE(ProcessEndsSoon(grandchild));
    EXPECT_TRUE(ProcessEndsSoon(reader.process.pid));
    EXPECT_TRUE(ProcessEndsSoon(waited.process.pid));
    Program refused;
    EXPECT_FALSE(Start(refused, {"/bin/true"}));
    EXPECT_EQ(platform::LastError(), platform::kErrorOperationAborted);

    platform::AllowPrograms();
    EXPECT_EQ(platform::WaitForProcess(reader.process, 10000), platform::WaitResult::Ended);
    EXPECT_EQ(platform::WaitForProcess(waited.process, 10000), platform::WaitResult::Ended);
    Program again;
    ASSERT_TRUE(Start(again, {"/bin/echo", "again"}));
    EXPECT_EQ(ReadAll(again.output), "again\n");
}

}  // namespace
