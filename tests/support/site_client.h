#pragma once
// Clients for the end-to-end tests of the served site: tagged requests whose
// access-log line is checked against what the client received, and curl.
#include <string>
#include <vector>

#include "support/base64_encode.h"
#include "support/test_server.h"
#include "support/test_site.h"

struct AccessEntry {
    std::string client;
    std::string user;
    std::string requestLine;
    int status = -1;
    long bytes = -1;
};

// Waits for the access-log line of the request line; false on time-out.
bool WaitForAccessEntry(const TestSite& site, const std::string& requestLine, AccessEntry& entry,
                        int timeoutMs = 5000);

// Sends "<method> <target> HTTP/1.0" plus header lines (each ending in
// CR LF), with a unique query tag added to the target so the request's
// access-log line can be found, and checks that line: the status the client
// saw, the body bytes it received, and the user (when expectedUser is given).
HttpResponse Exchange(TestServer& server, const std::string& method, const std::string& target,
                      const std::string& headers = "", const char* sourceAddress = nullptr,
                      const char* expectedUser = nullptr);

// Runs a program with arguments (no shell) and collects its standard output;
// the exit status, or -1 when it could not run.
int RunProgram(const std::vector<std::string>& argv, std::string& output, int timeoutMs = 20000);

// "http://127.0.0.1:<port><path>".
std::string UrlOf(const TestServer& server, const std::string& path);
