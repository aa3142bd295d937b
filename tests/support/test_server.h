#pragma once
// The real korvane binary serving a TestSite on a free loopback port.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "test_site.h"

struct HttpResponse {
    std::string raw;         // every byte received until the server closed
    std::string statusLine;  // first line without CR LF
    int status = 0;          // number in the status line, 0 when none
    std::string head;        // header block including the blank line
    std::string body;        // everything after the blank line
    // First header of that name (ASCII case ignored), "" when absent.
    std::string Header(const std::string& name) const;
};

// Parses a raw response (no response at all gives status 0 and empty parts).
HttpResponse ParseResponse(const std::string& raw);

class TestServer {
public:
    // Unless the site already holds Bindings, Start sets "127.0.0.1:<port>"
    // with a free port; LogLevel defaults to 1 unless set. When the site's
    // instance differs from the executable's base name and no -p/"/p" is
    // among the arguments, "-p<instance>" is appended as the last argument.
    // The child's environment: the parent's without NOTIFY_SOCKET, then
    // KORVANE_REGISTRY=<hive>, KORVANE_UNIT_DIR=<root>/units and
    // KORVANE_SYSTEMCTL=/bin/false (so no test reaches the real service
    // manager), then `environment`, whose entries win.
    explicit TestServer(TestSite& site);
    ~TestServer();  // stops the server if still running
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Extra environment for the child (NAME=value), and extra arguments.
    std::vector<std::string> environment;
    std::vector<std::string> arguments;
    // The executable to start (a copy under another name changes the instance).
    std::string executable;
    // When false, Start and Run write nothing into the hive (no Bindings, no
    // LogLevel), for tests of what a first start provisions.
    bool provision = true;

    // Starts and waits until the child listens on the port (or exits);
    // false when it did not come up. Readiness is read from /proc, so no
    // connection is made that would show in the logs.
    bool Start();
    // Starts and waits for the child to end by itself (a failing start, a
    // service installation); its exit status, or -1 on time-out (the child
    // is then killed).
    int Run(int timeoutMs = 30000);
    // Sends SIGTERM (or the given signal) and waits; returns the exit status
    // as from waitpid's WEXITSTATUS, or 128 + signal when killed.
    int Stop(int signal = 15);
    // Waits for the process to exit by itself; -1 on time-out.
    int Wait(int timeoutMs);
    bool Running() const;

    // Sends raw bytes on a new connection, half-closes nothing, reads until
    // the server closes (or timeoutMs passes); bind to sourceAddress if given.
    HttpResponse Request(const std::string& raw, int timeoutMs = 10000,
                         const char* sourceAddress = nullptr);
    // "GET <path> HTTP/1.0\r\n" + extraHeaders + "\r\n".
    HttpResponse Get(const std::string& path, const std::string& extraHeaders = "");

    // Opens a connection without sending; the caller owns the descriptor.
    int Connect(const char* sourceAddress = nullptr);

    // Waits until the event log contains text; false on time-out.
    bool WaitForLog(const std::string& text, int timeoutMs = 10000);

    // Listening TCP endpoints of the child ("a.b.c.d", port), from /proc.
    std::vector<std::pair<std::string, int>> ListeningEndpoints() const;
    // The child's standard output and error so far.
    std::string Output() const;

    TestSite& site;
    std::string address = "127.0.0.1";  // where Connect goes
    int port = 0;
    int exitStatus = -1;  // after Stop, Wait or Run
    pid_t pid = -1;
    std::string stderrPath;  // the child's standard error, for diagnostics

    // Prepares the hive as Start does and starts the child without waiting
    // for anything; false when it cannot start.
    bool Spawn();
};

// Path of a built example (under the build's examples directory).
std::string ExamplePath(const std::string& name);
// A free TCP port on 127.0.0.1.
int FreePort();
