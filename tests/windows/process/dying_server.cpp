// A stand-in for a server that dies with a program running: starts
//   cgi_probe spawn-sleeper sleep
// with its own standard output as the program's, writes "program <pid>",
// and sleeps until it is killed. What the program started is in its job;
// the job's only handle is this process's.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/process.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dying_server PROBE\n");
        return 2;
    }
    platform::Process process;
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!platform::ProcessStart({argv[1], "spawn-sleeper", "sleep"}, "", "A=1\0", platform::kInvalidFile, output,
                                process)) {
        std::fprintf(stderr, "dying_server: cannot start %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    std::printf("program %lu\n", GetProcessId(process.native.process));
    std::fflush(stdout);
    Sleep(INFINITE);
}
