// 100000 requests at 256 concurrent connections, one request per
// connection, from ab: none fails, none is lost from the access log, and
// once the pool has retired its extra workers the server holds the threads
// and descriptors of the start and about the memory of the start.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <regex>
#include <string>

#include "process_figures.h"
#include "served_site.h"

namespace {

constexpr int kRequests = 100000;
constexpr int kConcurrency = 256;
// The pool retires a surplus worker after 30 s without work.
constexpr int kRetireWaitMs = 60000;
// Resident memory may stay this much above the start once the load is
// over: heap arenas of the workers that served it are kept for reuse.
constexpr long kMemoryMarginKb = 16 * 1024;

struct AbFigures {
    int exitStatus = -1;
    long complete = -1;
    long failed = -1;
    long non2xx = 0;  // ab prints the line only when there are any
    double perSecond = 0;
    std::string output;
};

long Field(const std::string& output, const std::string& label) {
    std::smatch match;
    if (std::regex_search(output, match, std::regex(label + ":\\s+([0-9]+)"))) return std::stol(match[1]);
    return -1;
}

AbFigures RunAb(const std::string& url) {
    AbFigures figures;
    // -r: a failed receive is counted, not the end of the run.
    std::string command = "ab -r -n " + std::to_string(kRequests) + " -c " + std::to_string(kConcurrency) +
                          " -s 60 " + url + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return figures;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) figures.output.append(buffer, n);
    figures.exitStatus = pclose(pipe);
    figures.complete = Field(figures.output, "Complete requests");
    figures.failed = Field(figures.output, "Failed requests");
    long non2xx = Field(figures.output, "Non-2xx responses");
    if (non2xx >= 0) figures.non2xx = non2xx;
    std::smatch match;
    if (std::regex_search(figures.output, match, std::regex("Requests per second:\\s+([0-9.]+)")))
        figures.perSecond = std::stod(match[1]);
    return figures;
}

class Load : public ServedSite {};

TEST_F(Load, HundredThousandRequestsAtTwoHundredFiftySixConnections) {
    ASSERT_TRUE(RaiseDescriptorLimit(4096));
    site.WriteHtml("page.html", std::string(1024, 'p'));
    // Per-request detail lines would make the run a test of the log disk.
    site.SetDword("WebServer", "LogLevel", 2);
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(ServesNormalRequest());
    const ProcessFigures before = SettledProcessFigures(server->pid);
    ReportFigures("before", before);

    AbFigures ab = RunAb("http://127.0.0.1:" + std::to_string(server->port) + "/page.html");
    std::cout << "[figures] ab: " << ab.complete << " complete, " << ab.failed << " failed, " << ab.non2xx
              << " non-2xx, " << ab.perSecond << " requests/s" << std::endl;
    ReportFigure("requests", ab.complete);
    ReportFigure("failures", ab.failed);
    ReportFigure("non_2xx", ab.non2xx);
    ReportFigure("requests_per_second", static_cast<long>(ab.perSecond));
    EXPECT_EQ(ab.exitStatus, 0) << ab.output;
    EXPECT_EQ(ab.complete, kRequests) << ab.output;
    EXPECT_EQ(ab.failed, 0) << ab.output;
    EXPECT_EQ(ab.non2xx, 0) << ab.output;
    const ProcessFigures loaded = ReadProcessFigures(server->pid);
    ReportFigures("right_after", loaded);

    // Every request is in the access log (the warm-up request, too).
    const std::string accessLog = site.ReadAccessLog() + ReadFileText(site.logDir + "/HTTP.OLD");
    const int logged = CountOf(accessLog, "\"GET /page.html HTTP/1.0\" 200 1024");
    ReportFigure("access_log_records", logged);
    EXPECT_EQ(logged, kRequests);

    EXPECT_TRUE(WaitForThreadsAtMost(server->pid, before.threads, kRetireWaitMs));
    EXPECT_TRUE(WaitForDescriptors(server->pid, before.descriptors, 10000));
    const ProcessFigures after = ReadProcessFigures(server->pid);
    ReportFigures("after", after);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.children, 0);
    if (kJudgeMemory) {
        EXPECT_LE(after.rssKb, before.rssKb + kMemoryMarginKb);
    }
    EXPECT_TRUE(ServesNormalRequest());
}

}  // namespace
