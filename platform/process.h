#pragma once
// Child processes for the CGI gateway, with the pipe and the temporary file
// that carry their output and input. No handle made here reaches a program
// unless it is handed to ProcessStart (close-on-exec on POSIX, not
// inheritable on Windows), and a started program gets exactly its standard
// input, output and error. Every program runs apart from the server, with
// what it starts (POSIX: a session and process group of its own; Windows: a
// job object), so nothing it signals reaches the server and ending it ends
// all of it; a killed server leaves no program behind. Failures return
// false or -1 and store the code (the system's, kErrorBrokenPipe at the end
// of a pipe, kErrorOperationAborted once programs are stopped) in the
// thread's last error.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/handles.h"

namespace platform {

// An anonymous pipe. Both ends are closed with FileClose.
bool PipeCreate(FileHandle& readEnd, FileHandle& writeEnd);
// One read of at most size bytes: the number read (> 0), or -1. The end of
// the output is a failed read with kErrorBrokenPipe, as on the original
// host; an interrupted read is retried. While programs are stopped the read
// fails at once with kErrorOperationAborted, also one already waiting.
int PipeRead(FileHandle readEnd, void* data, int size);

// Whether a program's output lines may end in LF alone as well as in CR LF:
// true where LF is the system's newline (RFC 3875 for UNIX).
bool ProgramLinesMayEndInLf();

// Creates a file with a unique name beginning with prefix in directory,
// readable and writable by the server alone (POSIX: <prefix>XXXXXX, mode
// 0600; Windows: the system's temporary file name), opened for reading and
// writing; path receives its name. The file is closed with FileClose.
bool TempFileCreate(const std::string& directory, const std::string& prefix, std::string& path,
                    FileHandle& file);
// Writes all size bytes; false when that was not possible.
bool FileWriteAll(FileHandle file, const void* data, int size);
// Moves the file position back to the start.
bool FileRewind(FileHandle file);
bool FileDelete(const std::string& path);

// The command that runs a batch file: the command interpreter that COMSPEC
// names (when unset or empty, the system's own: /bin/sh on POSIX, cmd.exe on
// Windows) and what it needs to run the file: the file itself on POSIX,
// "/C" and the file on Windows. A query string is never part of it.
std::vector<std::string> BatchFileCommand(const std::string& path);

// The exit code of a program that a signal ended (POSIX), beyond every
// exit status a program can give: this base plus the signal's number.
constexpr uint32_t kExitCodeSignalBase = 0x80000000;

struct Process {
    NativeProcess native;
    bool ended = false;     // the program has ended and exitCode holds its result
    uint32_t exitCode = 0;  // the exit code (on POSIX the exit status, or kExitCodeSignalBase + the signal)
};

// Starts the program arguments[0] (a path; a name without a directory is
// searched in PATH) with the arguments, the working directory (empty: the
// server's) and the environment block (NAME=value\0 ... \0). Standard input
// is input, or the null device when it is kInvalidFile; standard output is
// output; standard error is the null device. On Windows the command line is
// made from the arguments, each quoted so that the program's runtime (or
// the command interpreter, for BatchFileCommand) reads them back unchanged.
// While programs are stopped it fails with kErrorOperationAborted.
bool ProcessStart(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                  const std::string& environmentBlock, FileHandle input, FileHandle output, Process& process);
// Why ProcessStart(arguments, ...) failed with code, for the operator: the
// program's own state where it explains the failure ("no execute
// permission", "empty file", "interpreter /x not found", ...), else the
// system's text for the code.
std::string ProcessStartFailureText(const std::vector<std::string>& arguments, int code);

enum class WaitResult { Ended, TimedOut, Stopped, Failed };
// Waits for the program's end for at most timeoutMs and collects its exit
// code; Stopped at once while programs are stopped (the program is left to
// the caller).
WaitResult ProcessWait(Process& process, int timeoutMs);
// Ends the program and everything it started at once, then collects it.
bool ProcessTerminate(Process& process);
// Releases the process: a program that has not ended is terminated first,
// so no child is ever left behind.
void ProcessClose(Process& process);

// The end of a stop's grace for programs: every running program is ended
// with what it started, every wait on a program (PipeRead, ProcessWait)
// returns at once and no program starts, until ProgramsAllow. Any thread
// may call them.
void ProgramsStop();
void ProgramsAllow();

}  // namespace platform
