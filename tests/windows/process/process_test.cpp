// Programs as the CGI gateway starts them on Windows: exactly their
// environment block, standard input file, output pipe (ending with 109) and
// working directory; exactly three handles; batch files through the command
// interpreter; arguments quoted so that they come back unchanged; exit
// codes, time-outs and termination of the program with everything it
// started; and the stop of all programs.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "support/win32_test_support.h"

namespace {

using win32_test::Fixture;
using win32_test::Wide;
using Clock = std::chrono::steady_clock;

// The exit code the tests expect of a program that was ended by ProcessTerminate or by the stop,
// as opposed to one that exited by itself.
constexpr uint32_t kTerminated = 0xFFFFFFFF;

// What ReadAll collected. A read that fails is the normal end here, so the code is kept to tell a
// broken pipe, where the last writer is gone, from any other reason.
struct Output {
    std::string text;
    int endCode = 0;  // the last error of the read that ended it
};

// Everything until the output ends.
Output ReadAll(platform::FileHandle readEnd) {
    Output output;
    char chunk[4096];
    // The count from PipeRead decides the append, so NUL bytes in the output survive. Zero and -1
    // both end the loop.
    for (int n; (n = platform::PipeRead(readEnd, chunk, sizeof chunk)) > 0;) output.text.append(chunk, n);
    // Taken at once after the failed read, before another call can replace the last error.
    output.endCode = platform::LastError();
    return output;
}

// One line, without waiting for the end of the output.
std::string ReadLine(platform::FileHandle readEnd) {
    // Bytes are read one at a time so that nothing behind the line end is taken from the pipe; a
    // later ReadLine or ReadAll goes on exactly there. An empty line and an output that has ended
    // both give an empty string, and a CR before the LF would stay in the line.
    std::string line;
    char c;
    while (platform::PipeRead(readEnd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

// Splits at LF and takes off one CR before it, so text written with either line end compares
// equal. A last line without a line end still counts, an empty line in the middle is kept, and
// empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Variables Wine puts into every program's environment, whatever block it
// was given; Windows adds none.
bool AddedByWine(const std::string& variable) {
    // The name runs up to the first '='. "WINE" is matched as a prefix, the other two names as a
    // whole, so "SystemRootX=1" would not be filtered out.
    const std::string name = variable.substr(0, variable.find('='));
    return name.compare(0, 4, "WINE") == 0 || name == "SystemDrive" || name == "SystemRoot";
}

// One started program together with the read end of its output. The destructor also runs after a
// refused or failed Start, so both members begin in a state that can be closed.
struct Program {
    platform::Process process;
    platform::FileHandle output = platform::kInvalidFile;
    ~Program() {
        // This ends a program that still runs, so a test that returns early from a failed ASSERT
        // leaves no sleeping probe behind.
        platform::ProcessClose(process);
        platform::FileClose(output);
    }
    // Creates the output pipe, starts the program on its write end and keeps only the read end.
    // The default block is built with its length, because the NUL that ends an entry would
    // otherwise cut the string.
    bool Start(const std::vector<std::string>& arguments, const std::string& directory = "",
               const std::string& block = std::string("A=1\0", 4), platform::FileHandle input = platform::kInvalidFile) {
        platform::FileHandle writeEnd;
        if (!platform::PipeCreate(output, writeEnd)) return false;
        const bool started = platform::ProcessStart(arguments, directory, block, input, writeEnd, process);
        // FileClose may change the last error, so the code from ProcessStart is saved here and put
        // back for the caller, which reads it after a false result.
        const int error = platform::LastError();
        // The program now has its own handle to the write end. If this one stayed open, the pipe
        // would keep a writer after the program's exit and ReadAll would never return.
        platform::FileClose(writeEnd);
        platform::LastErrorSet(error);
        return started;
    }
};

// Gives each test the scratch directory `dir` and undoes a stop. The stop is state of the whole
// test process, not of one Program.
class WindowsProcess : public win32_test::ScratchDirectory {
protected:
    void TearDown() override {
        // A test that called ProgramsStop and then left through a failed ASSERT would otherwise
        // make every later start in this process fail with the aborted code.
        platform::ProgramsAllow();
        ScratchDirectory::TearDown();
    }
};

TEST_F(WindowsProcess, AProgramGetsExactlyItsEnvironmentInputAndDirectory) {
    ASSERT_TRUE(CreateDirectoryW(Wide(Path("work dir")).c_str(), nullptr));
    std::string inputPath;
    platform::FileHandle input;
    ASSERT_TRUE(platform::TempFileCreate(dir, "kv", inputPath, input)) << platform::LastError();
    // The length is given because the body holds a NUL in the middle. The CR LF, the NUL and the
    // bytes that are not UTF-8 show that the input passes through without text conversion.
    const std::string body("line one\r\nline two\0\xff\xfe end", 24);
    ASSERT_TRUE(platform::FileWriteAll(input, body.data(), static_cast<int>(body.size())));
    // Writing left the file position at the end of the body, and the program reads on from the
    // position of the handle it gets. Without the rewind it would find no input.
    ASSERT_TRUE(platform::FileRewind(input));

    // The entries are separated by NULs, hence the explicit length. The second '=', the '%41' and
    // the '&' must arrive as they are, without being decoded or split.
    const std::string block("A=1\0B=two words\0QUERY_STRING=x=%41&y\0NAME=\xE6\xAD\xA3\0", 47);
    Program program;
    ASSERT_TRUE(program.Start({Fixture("cgi_probe.exe"), "cwd", "env", "stderr-type", "stdin"}, Path("work dir"), block,
                              input))
        << platform::LastError();
    // The program has its own handle by now. This one must be closed before the file is deleted at
    // the end of the test.
    platform::FileClose(input);
    const Output output = ReadAll(program.output);
    EXPECT_EQ(output.endCode, platform::kErrorBrokenPipe);
    EXPECT_EQ(platform::ProcessWait(program.process, 30000), platform::WaitResult::Ended);
    EXPECT_EQ(program.process.exitCode, 0u);

    // The probe reports the byte count before the bytes, here "stdin 24". Since "stdin" is its
    // last argument, everything in front of the marker is lines of text and everything behind it
    // is the body.
    const std::string marker = "stdin " + std::to_string(body.size()) + "\n";
    const size_t stdinAt = output.text.find(marker);
    ASSERT_NE(stdinAt, std::string::npos) << output.text;
    EXPECT_EQ(output.text.substr(stdinAt + marker.size()), body);
    std::vector<std::string> variables;
    for (const std::string& line : Lines(output.text.substr(0, stdinAt))) {
        if (line.compare(0, 4, "cwd ") == 0) {
            EXPECT_EQ(line.substr(4), Path("work dir"));
        } else if (line.compare(0, 4, "env ") == 0) {
            // Variables are collected in the order printed and compared as a list, so a changed
            // order, a duplicate or an extra variable fails the test just as a missing one does.
            if (!AddedByWine(line.substr(4))) variables.push_back(line.substr(4));
        } else if (line.compare(0, 12, "stderr-type ") == 0) {
            // Standard error is the null device, a character device.
            EXPECT_EQ(line.substr(12), std::to_string(FILE_TYPE_CHAR));
        }
    }
    const std::vector<std::string> expected = {"A=1", "B=two words", "QUERY_STRING=x=%41&y", "NAME=\xE6\xAD\xA3"};
    EXPECT_EQ(variables, expected) << "the block, in its order, and nothing else";
    EXPECT_TRUE(platform::FileDelete(inputPath));
    EXPECT_FALSE(win32_test::Exists(inputPath));
}

// Inheritable handles of the server that belong to another run (another
// worker's program's pipe) must not reach this program.
TEST_F(WindowsProcess, AProgramGetsExactlyThreeHandles) {
    // Both decoys are inheritable, so a start that simply let the program inherit handles would
    // pass them on. ProcessStart has to restrict inheritance to the three standard handles.
    HANDLE decoyRead;
    HANDLE decoyWrite;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    ASSERT_TRUE(CreatePipe(&decoyRead, &decoyWrite, &inherited, 0));
    HANDLE decoyFile = CreateFileW(Wide(Path("decoy.txt")).c_str(), GENERIC_WRITE, 0, &inherited, CREATE_ALWAYS, 0,
                                   nullptr);
    ASSERT_NE(decoyFile, INVALID_HANDLE_VALUE);
    char pipeValue[32];
    char fileValue[32];
    // An inherited handle has the same value in the child as in the parent. The probe can
    // therefore be told the number in hexadecimal and try to write to it; success would mean that
    // the decoy came along.
    std::snprintf(pipeValue, sizeof pipeValue, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(decoyWrite)));
    std::snprintf(fileValue, sizeof fileValue, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(decoyFile)));

    Program program;
    // The final "sleep" keeps the program alive during the checks below. Had it exited, the system
    // would have closed its handles and the pipe check would prove nothing.
    ASSERT_TRUE(program.Start({Fixture("cgi_probe.exe"), std::string("write:") + pipeValue,
                               std::string("write:") + fileValue, "sleep"}));
    // A handle value that does not name a handle of the program.
    EXPECT_EQ(ReadLine(program.output), std::string("write ") + pipeValue + " error " + std::to_string(ERROR_INVALID_HANDLE));
    EXPECT_EQ(ReadLine(program.output), std::string("write ") + fileValue + " error " + std::to_string(ERROR_INVALID_HANDLE));
    // With the program still running, the decoy pipe has no writer left
    // once the server's own end is closed: the program holds no copy.
    CloseHandle(decoyWrite);
    // PeekNamedPipe returns at once, where a read would block if the program did hold a copy of
    // the write end. It fails with a broken pipe only when no writer is left.
    DWORD available = 0;
    EXPECT_FALSE(PeekNamedPipe(decoyRead, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(decoyRead);
    CloseHandle(decoyFile);
    EXPECT_TRUE(platform::ProcessTerminate(program.process));
    EXPECT_EQ(program.process.exitCode, kTerminated);
}

// The probe reads its exit code as hexadecimal. 12345678 would lose its upper bytes if the code
// were cut to 8 or 16 bits, and fffffffe would turn negative in a signed 32-bit integer; it also
// differs from kTerminated by one.
TEST_F(WindowsProcess, ExitCodesComeBackWhole) {
    for (const char* code : {"0", "12345678", "fffffffe"}) {
        Program program;
        ASSERT_TRUE(program.Start({Fixture("cgi_probe.exe"), std::string("exit:") + code}));
        // The output is read to its end before the wait, in the order the gateway needs too: a
        // program that fills the pipe blocks until someone reads, and could not exit.
        EXPECT_EQ(ReadAll(program.output).endCode, platform::kErrorBrokenPipe);
        ASSERT_EQ(platform::ProcessWait(program.process, 30000), platform::WaitResult::Ended);
        EXPECT_TRUE(program.process.ended);
        EXPECT_EQ(program.process.exitCode, std::stoul(code, nullptr, 16));
    }
}

// Ending a program ends what it started: the job holds both.
TEST_F(WindowsProcess, ATimedOutProgramIsTerminatedWithWhatItStarted) {
    Program program;
    ASSERT_TRUE(program.Start({Fixture("cgi_probe.exe"), "spawn-sleeper", "sleep"}));
    const std::string line = ReadLine(program.output);
    ASSERT_EQ(line.compare(0, 8, "sleeper "), 0) << line;
    // Opened while the sleeper still runs: the handle keeps naming this process, whereas a pid may
    // be given to another one after its end. For "sleeper 1234", substr(8) leaves "1234".
    // SYNCHRONIZE is the right that waiting needs.
    HANDLE sleeper = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(line.substr(8)));
    ASSERT_NE(sleeper, nullptr);

    const auto start = Clock::now();
    // A time-out only reports; the program goes on running and `ended` stays false until the
    // caller terminates it.
    EXPECT_EQ(platform::ProcessWait(program.process, 300), platform::WaitResult::TimedOut);
    // The lower bound is 50 ms below the time-out, because timers and the clock may differ by a
    // tick. There is no upper bound, since a busy machine may return late.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250)) << "the wait lasts its time-out";
    EXPECT_FALSE(program.process.ended);
    EXPECT_TRUE(platform::ProcessTerminate(program.process));
    EXPECT_TRUE(program.process.ended);
    EXPECT_EQ(program.process.exitCode, kTerminated);
    EXPECT_EQ(WaitForSingleObject(sleeper, 30000), WAIT_OBJECT_0) << "the program's own child ends with it";
    CloseHandle(sleeper);
    // Every writer of the output is gone: it ends.
    EXPECT_EQ(ReadAll(program.output).endCode, platform::kErrorBrokenPipe);
    // After the termination a wait with no time at all must find the program ended, not report a
    // time-out.
    EXPECT_EQ(platform::ProcessWait(program.process, 0), platform::WaitResult::Ended);
}

TEST_F(WindowsProcess, ClosingAProgramThatRunsEndsIt) {
    // Declared outside the block so that it outlives the Program, whose destructor is what this
    // test is about.
    HANDLE handle = nullptr;
    {
        Program program;
        ASSERT_TRUE(program.Start({Fixture("cgi_probe.exe"), "sleep"}));
        // ProcessClose gives up the Program's own process handle, so the test needs a second one
        // to see the process end.
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), program.process.native.process, GetCurrentProcess(), &handle,
                                    SYNCHRONIZE, FALSE, 0));
    }
    EXPECT_EQ(WaitForSingleObject(handle, 30000), WAIT_OBJECT_0);
    CloseHandle(handle);
}

// The server's death ends its programs: the job's last handle goes with it.
TEST_F(WindowsProcess, AServerThatDiesTakesItsProgramsAlong) {
    HANDLE readEnd;
    HANDLE writeEnd;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherited, 0));
    // The attributes made both ends inheritable, but only the write end is meant for the server.
    // The read end stays with the test.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    // CreateProcessW may write into its command line, so it gets a modifiable string and not a
    // literal. The quotes keep paths with blanks in one piece.
    std::wstring line = L"\"" + Wide(Fixture("dying_server.exe")) + L"\" \"" + Wide(Fixture("cgi_probe.exe")) + L"\"";
    PROCESS_INFORMATION server;
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &server));
    // With this copy open, ReadLine would wait for ever if the server died without a word, instead
    // of returning the empty line that the loop checks for.
    CloseHandle(writeEnd);
    CloseHandle(server.hThread);
    std::map<std::string, DWORD> pids;
    // The server and its program write to the same pipe, and either may come first. Keyed by the
    // first word, "program 412" and "sleeper 416" fill the map in any order, and the loop ends
    // when both words are there.
    while (pids.size() < 2) {
        const std::string text = ReadLine(readEnd);
        ASSERT_FALSE(text.empty()) << "the server or its program did not say its pid";
        const size_t blank = text.find(' ');
        pids[text.substr(0, blank)] = std::stoul(text.substr(blank + 1));
    }
    ASSERT_TRUE(pids.count("program") && pids.count("sleeper"));
    HANDLE program = OpenProcess(SYNCHRONIZE, FALSE, pids["program"]);
    HANDLE sleeper = OpenProcess(SYNCHRONIZE, FALSE, pids["sleeper"]);
    ASSERT_NE(program, nullptr);
    ASSERT_NE(sleeper, nullptr);
    // Shows that the program does not end by itself. Otherwise the waits after the server's death
    // would succeed without the job having done anything.
    EXPECT_EQ(WaitForSingleObject(program, 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "running while the server runs";
    // TerminateProcess lets the server run no code of its own, neither destructors nor
    // ProcessClose. Only the system closing the server's handles can end the job now.
    ASSERT_TRUE(TerminateProcess(server.hProcess, 9));
    EXPECT_EQ(WaitForSingleObject(program, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sleeper, 30000), WAIT_OBJECT_0);
    CloseHandle(program);
    CloseHandle(sleeper);
    CloseHandle(server.hProcess);
    CloseHandle(readEnd);
}

TEST_F(WindowsProcess, ArgumentsComeBackAsTheyWere) {
    // Each argument strains one quoting rule of the C runtime: blanks and tabs split words, a
    // quote needs a backslash, backslashes in front of a quote are doubled, a trailing backslash
    // must not swallow the closing quote, and an empty argument vanishes unless it is quoted.
    const std::vector<std::string> arguments = {"a b", "c\"d", "e\\", "f\\\\\"g", "", "plain", "tab\there",
                                                "\\\\server\\share\\", "\xE6\xAD\xA3 x"};
    std::vector<std::string> command = {Fixture("print_args.exe")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Program program;
    ASSERT_TRUE(program.Start(command));
    std::vector<std::string> expected;
    // The brackets make an empty argument visible as "[]" and show blanks at either end.
    for (const std::string& argument : arguments) expected.push_back("[" + argument + "]");
    const std::vector<std::string> printed = Lines(ReadAll(program.output).text);
    // print_args prints what the C runtime split (in the ANSI code page):
    // the last argument is checked by its count only.
    ASSERT_EQ(printed.size(), expected.size());
    // Written as i + 1 < size, not i < size - 1, which would wrap round for an empty list. It
    // leaves out the last argument.
    for (size_t i = 0; i + 1 < expected.size(); ++i) EXPECT_EQ(printed[i], expected[i]);
    ASSERT_EQ(platform::ProcessWait(program.process, 30000), platform::WaitResult::Ended);
    // print_args exits with the number of arguments it got, nine here, so an argument that was
    // split or lost shows even where its text is not compared.
    EXPECT_EQ(program.process.exitCode, arguments.size());
}

TEST_F(WindowsProcess, ABatchFileRunsThroughTheCommandInterpreter) {
    ASSERT_TRUE(CreateDirectoryW(Wide(Path("my site")).c_str(), nullptr));
    // Blanks in the directory and in the name test the quoting, and the extension is in capitals.
    const std::string batch = Path("my site\\Test Script.BAT");
    // Each command shows one thing the program was given: "cd" prints the working directory, %B%
    // comes from the environment block, and "set /p" reads a line of the standard input.
    ASSERT_TRUE(win32_test::WriteFile(batch,
                                      "@echo off\r\n"
                                      "echo Content-Type: text/plain\r\n"
                                      "echo.\r\n"
                                      "cd\r\n"
                                      "echo B is %B%\r\n"
                                      "set /p LINE=\r\n"
                                      "echo got %LINE%\r\n"));
    std::string inputPath;
    platform::FileHandle input;
    ASSERT_TRUE(platform::TempFileCreate(dir, "kv", inputPath, input));
    // The line ends in CR LF: Wine's "set /p" drops the last byte of a line
    // without one.
    ASSERT_TRUE(platform::FileWriteAll(input, "hello there\r\n", 13));
    ASSERT_TRUE(platform::FileRewind(input));
    // BatchFileCommand only builds the arguments: the interpreter, "/C" and the batch file.
    // Starting them is the same ProcessStart as for any other program.
    const std::vector<std::string> command = platform::BatchFileCommand(batch);
    ASSERT_EQ(command.size(), 3u);
    EXPECT_EQ(command[1], "/C");
    EXPECT_EQ(command[2], batch);
    Program program;
    ASSERT_TRUE(program.Start(command, Path("my site"), std::string("B=two words\0", 12), input)) << platform::LastError();
    platform::FileClose(input);
    const Output output = ReadAll(program.output);
    EXPECT_EQ(output.endCode, platform::kErrorBrokenPipe);
    const std::vector<std::string> expected = {"Content-Type: text/plain", "", Path("my site"), "B is two words",
                                               "got hello there"};
    EXPECT_EQ(Lines(output.text), expected);
    ASSERT_EQ(platform::ProcessWait(program.process, 30000), platform::WaitResult::Ended);
    platform::FileDelete(inputPath);
}

TEST_F(WindowsProcess, TheInterpreterIsComspecOrTheSystems) {
    wchar_t saved[MAX_PATH];
    // COMSPEC belongs to the whole test process, so its value is kept and put back at the end. A
    // length of 0 means that there was nothing to keep.
    const DWORD length = GetEnvironmentVariableW(L"COMSPEC", saved, MAX_PATH);
    // The program named here need not exist, since the command is built and never started.
    SetEnvironmentVariableW(L"COMSPEC", L"D:\\tools\\shell.exe");
    EXPECT_EQ(platform::BatchFileCommand("C:\\x.bat"), (std::vector<std::string>{"D:\\tools\\shell.exe", "/C", "C:\\x.bat"}));
    // A null value removes the variable, which leads BatchFileCommand to cmd.exe in the system
    // directory.
    SetEnvironmentVariableW(L"COMSPEC", nullptr);
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(platform::BatchFileCommand("C:\\x.bat"),
              (std::vector<std::string>{win32_test::Utf8(system) + "\\cmd.exe", "/C", "C:\\x.bat"}));
    SetEnvironmentVariableW(L"COMSPEC", length > 0 ? saved : nullptr);
}

// The interpreter expands %NAME% inside quotes and acts on & | < > ( ) ^ !
// once it has taken them off: a batch file named so could run another
// command than itself.
TEST_F(WindowsProcess, BatchFileNamesTheInterpreterWouldActOnAreRefused) {
    for (const std::string name : {"a&calc.bat", "a%PATH%.bat", "a^b.bat", "a(b).bat", "a!b!.bat", "a|b.bat",
                                   "a>b.bat", "a<b.bat"}) {
        SCOPED_TRACE(name);
        Program program;
        // BatchFileCommand accepts these names without complaint; the refusal comes from
        // ProcessStart. Code that builds such a command must still handle a failed start.
        const std::vector<std::string> command = platform::BatchFileCommand(Path(name));
        EXPECT_FALSE(program.Start(command));
        // None of these files was created, so this code shows that the name itself was judged and
        // not that a file was missing.
        EXPECT_EQ(platform::LastError(), ERROR_INVALID_NAME);
        EXPECT_NE(platform::ProcessStartFailureText(command, ERROR_INVALID_NAME).find("command interpreter"),
                  std::string::npos);
    }
}

TEST_F(WindowsProcess, AFailedStartSaysWhy) {
    ASSERT_TRUE(win32_test::WriteFile(Path("text.exe"), "not a program\r\n"));
    ASSERT_TRUE(win32_test::WriteFile(Path("empty.exe"), ""));
    ASSERT_TRUE(CreateDirectoryW(Wide(Path("dir.exe")).c_str(), nullptr));
    // A command that cannot start and the exact explanation expected for it.
    struct Case {
        std::vector<std::string> command;
        std::string text;
    };
    const Case cases[] = {
        {{Path("missing.exe")}, "file not found"},
        {{Path("dir.exe")}, "a directory"},
        {{Path("empty.exe")}, "empty file"},
        {{Path("missing-shell.exe"), "/C", Path("x.bat")}, "interpreter " + Path("missing-shell.exe") + ": file not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0]);
        Program program;
        EXPECT_FALSE(program.Start(c.command));
        // Read straight after the start, since ProcessStartFailureText needs the code of that
        // failure and later calls may replace it.
        const int code = platform::LastError();
        EXPECT_NE(code, 0);
        if (c.text == "empty file" && code != ERROR_BAD_EXE_FORMAT) {
            // Windows says 193 for an empty program; the text needs that code.
            continue;
        }
        EXPECT_EQ(platform::ProcessStartFailureText(c.command, code), c.text) << code;
    }
    // This file fails with the same code as an empty one, yet gets the system's general text. The
    // code alone therefore does not decide the explanation; "empty file" depends on the file as
    // well.
    Program text;
    EXPECT_FALSE(text.Start({Path("text.exe")}));
    EXPECT_EQ(platform::LastError(), ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(platform::ProcessStartFailureText({Path("text.exe")}, ERROR_BAD_EXE_FORMAT),
              platform::ErrorText(ERROR_BAD_EXE_FORMAT));
}

TEST_F(WindowsProcess, TemporaryFilesAndPipesAreTheServersAlone) {
    std::string first;
    std::string second;
    platform::FileHandle a;
    platform::FileHandle b;
    ASSERT_TRUE(platform::TempFileCreate(dir, "kv", first, a));
    ASSERT_TRUE(platform::TempFileCreate(dir, "kv", second, b));
    EXPECT_NE(first, second);
    // The 3 counts the backslash and the two letters of the prefix: the name must lie directly in
    // `dir` and begin with "kv".
    EXPECT_EQ(first.compare(0, dir.size() + 3, dir + "\\kv"), 0) << first;
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(a, &flags));
    // A handle without the inherit flag cannot slip into a program that another thread starts at
    // the same moment.
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    ASSERT_TRUE(platform::FileWriteAll(a, "abc", 3));
    ASSERT_TRUE(platform::FileRewind(a));
    char read[4] = {};
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(a, read, sizeof read, &n, nullptr));
    EXPECT_EQ(std::string(read, n), "abc");
    platform::FileClose(a);
    platform::FileClose(b);
    EXPECT_TRUE(platform::FileDelete(first));
    EXPECT_TRUE(platform::FileDelete(second));
    EXPECT_FALSE(platform::FileDelete(second));
    EXPECT_EQ(platform::LastError(), ERROR_FILE_NOT_FOUND);
    std::string none;
    platform::FileHandle c;
    EXPECT_FALSE(platform::TempFileCreate(Path("missing"), "kv", none, c));

    platform::FileHandle readEnd;
    platform::FileHandle writeEnd;
    ASSERT_TRUE(platform::PipeCreate(readEnd, writeEnd));
    for (HANDLE end : {readEnd, writeEnd}) {
        ASSERT_TRUE(GetHandleInformation(end, &flags));
        EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    }
    // Bytes written before the writer closed stay readable: the first read gives these 2, and only
    // the next one reports the broken pipe with -1.
    ASSERT_TRUE(platform::FileWriteAll(writeEnd, "xy", 2));
    platform::FileClose(writeEnd);
    char chunk[8];
    EXPECT_EQ(platform::PipeRead(readEnd, chunk, sizeof chunk), 2);
    EXPECT_EQ(platform::PipeRead(readEnd, chunk, sizeof chunk), -1);
    EXPECT_EQ(platform::LastError(), platform::kErrorBrokenPipe);
    platform::FileClose(readEnd);
    EXPECT_FALSE(platform::ProgramLinesMayEndInLf());
}

TEST_F(WindowsProcess, TheStopReachesEveryWaitAndEveryStart) {
    Program program;
    ASSERT_TRUE(program.Start({Fixture("cgi_probe.exe"), "sleep"}));
    // A read on a pipe whose writer is not in any job: only the stop's
    // cancellation can end it.
    platform::FileHandle heldRead;
    // The test keeps this write end open until its last lines, so heldReader can see neither data
    // nor the end of the output.
    platform::FileHandle heldWrite;
    ASSERT_TRUE(platform::PipeCreate(heldRead, heldWrite));

    int readResult = 0;
    int readError = 0;
    int heldResult = 0;
    int heldError = 0;
    platform::WaitResult waitResult = platform::WaitResult::Failed;
    // The last error belongs to the thread that made the call, so each reader stores its code
    // itself, before it ends.
    std::thread reader([&] {
        char chunk[16];
        readResult = platform::PipeRead(program.output, chunk, sizeof chunk);
        readError = platform::LastError();
    });
    std::thread heldReader([&] {
        char chunk[16];
        heldResult = platform::PipeRead(heldRead, chunk, sizeof chunk);
        heldError = platform::LastError();
    });
    // The time-out is far longer than the test should take, so a quick return must come from the
    // stop.
    std::thread waiter([&] { waitResult = platform::ProcessWait(program.process, 60000); });
    // Gives the three threads time to block inside their calls, so that the stop has to wake them
    // and not merely turn them away at the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    platform::ProgramsStop();
    // The results are plain variables without a lock; they may be read only after the joins.
    reader.join();
    heldReader.join();
    waiter.join();
    EXPECT_EQ(readResult, -1);
    EXPECT_EQ(readError, platform::kErrorOperationAborted) << "the stop wins over the end of the output";
    EXPECT_EQ(heldResult, -1);
    EXPECT_EQ(heldError, platform::kErrorOperationAborted);
    EXPECT_EQ(waitResult, platform::WaitResult::Stopped);
    // The stop lasts: a wait that begins after it also returns Stopped, though the program has
    // ended by then.
    EXPECT_EQ(platform::ProcessWait(program.process, 1000), platform::WaitResult::Stopped);

    Program refused;
    EXPECT_FALSE(refused.Start({Fixture("cgi_probe.exe"), "exit:0"}));
    EXPECT_EQ(platform::LastError(), platform::kErrorOperationAborted);
    EXPECT_EQ(platform::ProcessStartFailureText({Fixture("cgi_probe.exe")}, platform::kErrorOperationAborted),
              "the server is stopping");
    // The stop ended the program; closing it collects it.
    EXPECT_TRUE(platform::ProcessTerminate(program.process));
    EXPECT_EQ(program.process.exitCode, kTerminated);

    // Starts work again only after this call.
    platform::ProgramsAllow();
    Program again;
    ASSERT_TRUE(again.Start({Fixture("cgi_probe.exe"), "exit:7"}));
    EXPECT_EQ(ReadAll(again.output).endCode, platform::kErrorBrokenPipe);
    EXPECT_EQ(platform::ProcessWait(again.process, 30000), platform::WaitResult::Ended);
    EXPECT_EQ(again.process.exitCode, 7u);
    platform::FileClose(heldRead);
    platform::FileClose(heldWrite);
}

}  // namespace
