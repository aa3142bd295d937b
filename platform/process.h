#pragma once
// Child processes for the CGI gateway, with the pipe and the temporary file
// that carry their output and input. Every descriptor made here is
// close-on-exec; a started program gets exactly its standard input, output
// and error and nothing else. Every program runs in a session (and process
// group) of its own, so nothing it signals reaches the server, and ending it
// ends its group; it is also ended when the thread that started it dies, so
// a killed server leaves no program behind. Failures return false or -1 and
// store the code (errno numbering, kErrorBrokenPipe at the end of a pipe,
// kErrorOperationAborted once programs are stopped) in the thread's last
// error.
#include <string>
#include <vector>

#include "platform/handles.h"

namespace platform {

// The process environment as NAME=value\0 strings in the system's order,
// without the NUL that would close the block.
std::string GetEnvironmentStrings();
// The live value of one variable; false when it is unset.
bool GetEnvironmentVariable(const std::string& name, std::string& value);

// An anonymous pipe; both ends close-on-exec.
bool CreatePipe(FileHandle& readEnd, FileHandle& writeEnd);
// One read of at most size bytes: the number read (> 0), or -1. The end of
// the output is a failed read with kErrorBrokenPipe, as on the original
// host; an interrupted read is retried. While programs are stopped the read
// fails at once with kErrorOperationAborted, also one already waiting.
int ReadPipe(FileHandle readEnd, void* data, int size);

// Whether a program's output lines may end in LF alone as well as in CR LF:
// true where LF is the system's newline (RFC 3875 for UNIX).
bool ProgramLinesMayEndInLf();

// Creates directory/<prefix>XXXXXX with a unique name, mode 0600, opened for
// reading and writing; path receives its name.
bool CreateTempFile(const std::string& directory, const std::string& prefix, std::string& path,
                    FileHandle& file);
// Writes all size bytes; false when that was not possible.
bool WriteAll(FileHandle file, const void* data, int size);
// Moves the file position back to the start.
bool RewindFile(FileHandle file);
void CloseHandle(FileHandle file);
bool DeleteFile(const std::string& path);

struct Process {
    int pid = -1;
    int pidfd = -1;       // -1 where the kernel offers none; waiting then polls
    bool reaped = false;  // the exit status has been collected
    int exitStatus = 0;   // as waitpid reports it
};

// Starts argv[0] (a path; a name without '/' is searched in PATH) with the
// arguments argv, the working directory and the environment block
// (NAME=value\0 ... \0), in a new session. Standard input is stdinFd, or
// /dev/null when it is kInvalidFile; standard output is stdoutFd;
// standard error is /dev/null. No other descriptor reaches the program.
// While programs are stopped it fails with kErrorOperationAborted.
bool StartProcess(const std::vector<std::string>& argv, const std::string& workingDirectory,
                  const std::string& environmentBlock, FileHandle input, FileHandle output, Process& process);
// Why StartProcess(argv, ...) failed with code, for the operator: the
// program's own state where it explains the failure ("no execute
// permission", "empty file", "interpreter /x not found", ...), else the
// system's text for the code.
std::string DescribeStartFailure(const std::vector<std::string>& argv, int code);

enum class WaitResult { Ended, TimedOut, Stopped, Failed };
// Waits for the program's end for at most timeoutMs and reaps it; Stopped
// at once while programs are stopped (the program is left to the caller).
WaitResult WaitForProcess(Process& process, int timeoutMs);
// SIGKILL of the program's whole group, then reaps the program.
bool TerminateProcess(Process& process);
// Releases the process: a program not yet reaped is killed and reaped, so no
// child is ever left behind.
void CloseProcess(Process& process);

// The end of a stop's grace for programs: every running program's group is
// killed, every wait on a program (ReadPipe, WaitForProcess) returns at once
// and no program starts, until AllowPrograms. Any thread may call them.
void StopPrograms();
void AllowPrograms();

}  // namespace platform
