// RunCgi on a real loopback connection with real programs: the body as
// standard input, what the program inherits, and the wait and kill after
// its output has ended.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "config/instance.h"
#include "http/http_connection.h"
#include "log/connection_log.h"
#include "log/log_sink.h"
#include "platform/error_codes.h"
#include "platform/failure_injection.h"
#include "platform/process.h"
#include "support/loopback_peer.h"
#include "support/process_end.h"
#include "support/test_server.h"
#include "support/test_site.h"

namespace fs = std::filesystem;

namespace {

struct CaptureSink : LogSink {
    std::string text;
    void WriteRaw(const char* data, int length) override { text.append(data, static_cast<size_t>(length)); }
    void WriteLine(const char* format, va_list args) override {
        char line[1024];
        std::vsnprintf(line, sizeof line, format, args);
        text += line;
        text += "\n";
    }
};

struct Outcome {
    int raised = 0;  // the status RunCgi raised, 0 when it returned
    int status = 0;
    bool completed = false;
    int headerBytes = 0;
    int64_t bytesReceived = 0;
    bool tooSlow = false;
    std::string log;
    HttpResponse response;
};

class RunCgiTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KORVANE_REGISTRY", site.hivePath.c_str(), 1);
        SetInstanceName(site.instance);
        fs::create_directories(site.tempDir);
    }
    void TearDown() override {
        platform::ProgramsAllow();
        unsetenv("KORVANE_REGISTRY");
    }

    // Runs program for the request the client sends; client (when given)
    // does the sending instead of a plain send of request.
    Outcome Run(const std::string& program, const std::string& request,
                const std::function<void(LoopbackConnection&)>& client = nullptr) {
        LoopbackConnection net;
        EXPECT_GE(net.client, 0);
        Outcome outcome;
        std::thread server([&] {
            CaptureSink sink;
            {
                HttpConnection c(timings);
                c.log = std::make_unique<ConnectionLog>(&sink);
                if (!c.Accept(net.listener.socket, &c.clientAddress)) return;
                c.SetTimeouts(10000, 10000);
                c.SetMinimumRate(rateWindowMs, minBytesPerSecond);
                c.requestTime = time(nullptr);
                try {
                    c.ReadRequest();
                    c.targetPath = program;
                    c.scriptName = "/" + fs::path(program).filename().string();
                    if (c.method == "POST") c.contentLength = std::atoi(c.headers.Value("Content-Length").c_str());
                    c.RunCgi();
                } catch (int raised) {
                    outcome.raised = raised;
                }
                outcome.status = c.status;
                outcome.completed = c.completed;
                outcome.headerBytes = static_cast<int>(c.headerBytes);
                outcome.bytesReceived = c.bytesReceived;
                outcome.tooSlow = c.tooSlow;
                c.Close();
            }
            outcome.log = sink.text;
        });
        if (client)
            client(net);
        else
            SendText(net.client, request);
        // However long the program takes: its own waits end it.
        outcome.response = ParseResponse(ReceiveUntilClose(net.client, 120000));
        server.join();
        return outcome;
    }

    bool TempDirEmpty() const { return fs::is_empty(site.tempDir); }

    // The waits of the connections Run serves; a test shortens them.
    ServerTimings timings;
    // The minimum rate of the connections Run serves; none unless a test sets it.
    int rateWindowMs = 0;
    int minBytesPerSecond = 0;

    TestSite site{"cgiunit"};
};

std::string Post(const std::string& body) {
    return "POST /echo.exe HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Bytes that a text-minded copy would damage: NULs, CR LF pairs, high bytes.
std::string BinaryBody(size_t size) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    if (size > 8) body.replace(2, 4, "\r\n\r\n");
    return body;
}

// The number after "pid " in text; 0 when there is none.
pid_t PidIn(const std::string& text, const std::string& label = "pid ") {
    size_t at = text.find(label);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + label.size());
}

// Reads from the client until a line that starts with label has arrived
// whole (or the server closed).
std::string ReceiveLine(LoopbackConnection& net, const std::string& label) {
    std::string data;
    char chunk[4096];
    auto whole = [&] {
        size_t at = data.find(label);
        return at != std::string::npos && data.find('\n', at) != std::string::npos;
    };
    while (!whole()) {
        ssize_t n = recv(net.client, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        data.append(chunk, static_cast<size_t>(n));
    }
    return data;
}

TEST_F(RunCgiTest, ProgramThatOutlivesItsOutputIsKilledAfterTheWait) {
    timings.cgiWaitMs = 300;
    auto start = std::chrono::steady_clock::now();
    Outcome run = Run(ExamplePath("lingering.exe"), "GET /lingering.exe HTTP/1.0\r\n\r\n");
    // The kill comes only after the whole wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(run.raised, 0);
    EXPECT_EQ(run.status, 200);
    EXPECT_TRUE(run.completed);
    EXPECT_NE(run.log.find("Terminating CGI process."), std::string::npos) << run.log;
    ASSERT_EQ(run.response.body.rfind("pid ", 0), 0u) << run.response.raw;
    pid_t pid = std::atoi(run.response.body.c_str() + 4);
    ASSERT_GT(pid, 0);
    // Killed and reaped: not even a zombie is left.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(RunCgiTest, ProgramThatEndsIsNotKilled) {
    timings.cgiWaitMs = 5000;
    Outcome run = Run(ExamplePath("hello.exe"), "GET /hello.exe?x HTTP/1.0\r\n\r\n");
    EXPECT_EQ(run.status, 200);
    EXPECT_TRUE(run.completed);
    EXPECT_EQ(run.log.find("Terminating CGI process."), std::string::npos) << run.log;
    EXPECT_EQ(run.headerBytes, static_cast<int>(run.response.head.size()));
}

TEST_F(RunCgiTest, HeadSendsTheHeadAloneAndCompletes) {
    Outcome run = Run(ExamplePath("big.exe"), "HEAD /big.exe HTTP/1.0\r\n\r\n");
    EXPECT_EQ(run.status, 200);
    EXPECT_TRUE(run.completed);
    EXPECT_EQ(run.response.statusLine, "HTTP/1.0 200 OK");
    EXPECT_TRUE(run.response.body.empty()) << run.response.body.size() << " body bytes";
    EXPECT_EQ(run.headerBytes, static_cast<int>(run.response.raw.size()));
}

TEST_F(RunCgiTest, PostBodyReachesTheProgramByteForByte) {
    // 100 bytes arrive with the headers; 1 MiB needs many receives.
    for (size_t size : {size_t{100}, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        std::string body = BinaryBody(size);
        Outcome run = Run(ExamplePath("echo.exe"), Post(body));
        EXPECT_EQ(run.raised, 0);
        EXPECT_EQ(run.status, 200);
        EXPECT_TRUE(run.completed);
        EXPECT_EQ(run.response.Header("X-Input-Bytes"), std::to_string(size));
        EXPECT_TRUE(run.response.body == body) << "body differs, " << run.response.body.size() << " bytes back";
        EXPECT_TRUE(TempDirEmpty());
    }
}

TEST_F(RunCgiTest, ClientClosingBeforeTheWholeBodyIsAReceiveFailure) {
    Outcome run = Run(ExamplePath("echo.exe"), "", [](LoopbackConnection& net) {
        SendText(net.client, "POST /echo.exe HTTP/1.0\r\nContent-Length: 5000\r\n\r\nonly a part");
        shutdown(net.client, SHUT_WR);
    });
    EXPECT_EQ(run.raised, 500);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.log.find("Winsock receive error: 0."), std::string::npos) << run.log;
    EXPECT_TRUE(run.response.raw.empty());
    EXPECT_TRUE(TempDirEmpty());
}

// A body that trickles in below the minimum rate ends as a failed receive
// before the program starts, however long the client would go on.
TEST_F(RunCgiTest, BodyBelowTheMinimumRateIsAReceiveFailure) {
    rateWindowMs = 400;
    minBytesPerSecond = 50000;  // 20000 bytes in every 400 ms of waiting
    std::atomic<bool> stop{false};
    Outcome run = Run(ExamplePath("echo.exe"), "", [&](LoopbackConnection& net) {
        SendText(net.client, "POST /echo.exe HTTP/1.0\r\nContent-Length: 20000\r\n\r\n");
        std::thread talker([&] {
            // 2000 bytes a second: the whole body would take 10 s.
            for (int i = 0; i < 200 && !stop; ++i) {
                if (!SendText(net.client, std::string(100, 'b'))) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        // The connection ends with no response; the client stops then.
        pollfd p{net.client, POLLIN, 0};
        poll(&p, 1, 10000);
        stop = true;
        talker.join();
    });
    EXPECT_EQ(run.raised, 500);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.tooSlow);
    EXPECT_LT(run.bytesReceived, 20000);
    EXPECT_NE(run.log.find("Winsock receive error: 10060."), std::string::npos) << run.log;
    EXPECT_TRUE(TempDirEmpty());
}

TEST_F(RunCgiTest, BodyAboveTheMinimumRateReachesTheProgram) {
    rateWindowMs = 400;
    minBytesPerSecond = 50000;
    const std::string body = BinaryBody(200000);
    Outcome run = Run(ExamplePath("echo.exe"), "", [&](LoopbackConnection& net) {
        SendText(net.client, "POST /echo.exe HTTP/1.0\r\nContent-Length: 200000\r\n\r\n");
        for (size_t at = 0; at < body.size(); at += 10000) {  // 500000 bytes a second
            SendText(net.client, body.substr(at, 10000));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_EQ(run.raised, 0);
    EXPECT_EQ(run.status, 200);
    EXPECT_FALSE(run.tooSlow);
    EXPECT_TRUE(run.response.body == body) << run.response.body.size() << " bytes back";
}

TEST_F(RunCgiTest, ProgramThatCannotStartRaises500AndLeavesNoInputFile) {
    site.WriteHtml("plain.exe", "#!/bin/sh\necho never\n", 0644);  // no execute bit
    site.WriteHtml("garbage.exe", "not a program at all\n", 0755);
    for (const std::string& program :
         {site.htmlDir + "/plain.exe", site.htmlDir + "/garbage.exe", site.htmlDir + "/missing.exe"}) {
        SCOPED_TRACE(program);
        Outcome run = Run(program, Post("a=1"));
        EXPECT_EQ(run.raised, 500);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.response.raw.empty());
        EXPECT_TRUE(TempDirEmpty());
    }
}

#if defined(KORVANE_FAILURE_INJECTION)
// The output pipe and the body's file, made to fail through the platform
// layer as no real fault does on demand: 500 before the program starts,
// the message with the system's code, no input file left behind.
TEST_F(RunCgiTest, FailedPipeOrBodyFileRaises500BeforeTheProgramStarts) {
    const std::string started = site.root + "/started";
    site.WriteHtml("mark.exe", "#!/bin/sh\ntouch '" + started + "'\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n", 0755);
    const std::string program = site.htmlDir + "/mark.exe";
    const std::string longBody = BinaryBody(200000);
    struct Case {
        const char* what;
        platform::FailurePoint point;
        int nth;
        int code;
        std::string request;
        const char* logged;
    };
    const Case cases[] = {
        {"pipe, GET", platform::FailurePoint::PipeCreate, 1, platform::kErrorTooManyOpenFiles,
         "GET /mark.exe HTTP/1.0\r\n\r\n", "Could not create CGI output pipe, error code 4."},
        {"pipe, POST", platform::FailurePoint::PipeCreate, 1, platform::kErrorTooManyOpenFiles, Post("a=1"),
         "Could not create CGI output pipe, error code 4."},
        // The part of the body that came with the head, and a later piece.
        {"first body write", platform::FailurePoint::FileWriteAll, 1, platform::kErrorAccessDenied, Post("a=1"),
         "Could not create CGI input file, error code 5."},
        {"later body write", platform::FailurePoint::FileWriteAll, 3, platform::kErrorAccessDenied, Post(longBody),
         "Could not create CGI input file, error code 5."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::FailureArm(c.point, c.nth, c.code);
        Outcome run = Run(program, c.request);
        EXPECT_FALSE(platform::FailureArmed(c.point)) << "the armed failure never came";
        platform::FailuresDisarm();
        EXPECT_EQ(run.raised, 500);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.response.raw.empty()) << run.response.raw;
        EXPECT_NE(run.log.find(c.logged), std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("Could not start CGI"), std::string::npos) << "no start is tried:\n" << run.log;
        EXPECT_FALSE(fs::exists(started)) << "the program ran";
        EXPECT_TRUE(TempDirEmpty());
    }
    // The same program runs once nothing is armed.
    EXPECT_EQ(Run(program, "GET /mark.exe HTTP/1.0\r\n\r\n").status, 200);
    EXPECT_TRUE(fs::exists(started));
}
#endif

// fds.exe lists "<fd> <target>" lines, then "cwd <directory>".
std::map<int, std::string> Descriptors(const std::string& body) {
    std::map<int, std::string> descriptors;
    std::istringstream lines(body);
    std::string line;
    while (std::getline(lines, line) && line.rfind("cwd ", 0) != 0) {
        size_t space = line.find(' ');
        descriptors[std::atoi(line.c_str())] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return descriptors;
}

TEST_F(RunCgiTest, ProgramGetsExactlyItsThreeStandardDescriptors) {
    // A descriptor some other part left inheritable must not reach the program.
    int stray = open("/dev/zero", O_RDONLY);
    ASSERT_GE(stray, 3);
    Outcome get = Run(ExamplePath("fds.exe"), "GET /fds.exe HTTP/1.0\r\n\r\n");
    Outcome post = Run(ExamplePath("fds.exe"), Post("x=1"));
    close(stray);

    auto seen = Descriptors(get.response.body);
    ASSERT_EQ(seen.size(), 3u) << get.response.body;
    EXPECT_EQ(seen[0], "/dev/null");
    EXPECT_EQ(seen[1].rfind("pipe:[", 0), 0u) << seen[1];
    EXPECT_EQ(seen[2], "/dev/null");
    const std::string directory = fs::path(ExamplePath("fds.exe")).parent_path().string();
    EXPECT_NE(get.response.body.find("\ncwd " + directory + "\n"), std::string::npos) << get.response.body;

    seen = Descriptors(post.response.body);
    ASSERT_EQ(seen.size(), 3u) << post.response.body;
    EXPECT_EQ(seen[0].rfind(site.tempDir + "/kv", 0), 0u) << seen[0];
    EXPECT_EQ(seen[1].rfind("pipe:[", 0), 0u) << seen[1];
    EXPECT_EQ(seen[2], "/dev/null");
    EXPECT_TRUE(TempDirEmpty());
}

TEST_F(RunCgiTest, EndlessHeaderBlockGetsNoResponseAndIsDrained) {
    Outcome run = Run(ExamplePath("hugeheader.exe"), "GET /hugeheader.exe HTTP/1.0\r\n\r\n");
    EXPECT_EQ(run.raised, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.completed);
    EXPECT_EQ(run.headerBytes, 0);
    EXPECT_TRUE(run.response.raw.empty());
    // The program ends on its own once its output is no longer wanted.
    EXPECT_EQ(run.log.find("Terminating CGI process."), std::string::npos) << run.log;
}

// The kill after the wait ends the program's whole group: a grandchild it
// left running goes with it.
TEST_F(RunCgiTest, KillAfterTheWaitEndsTheGrandchildrenToo) {
    site.WriteHtml("parent.exe",
                   "#!/bin/sh\nsleep 300 >/dev/null 2>&1 &\n"
                   "printf 'Content-Type: text/plain\\r\\n\\r\\npid %s grandchild %s\\n' $$ $!\n"
                   "exec >&-\nexec sleep 300\n",
                   0755);
    timings.cgiWaitMs = 300;
    Outcome run = Run(site.htmlDir + "/parent.exe", "GET /parent.exe HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(run.completed);
    EXPECT_NE(run.log.find("Terminating CGI process."), std::string::npos) << run.log;
    const pid_t parent = PidIn(run.response.body), grandchild = PidIn(run.response.body, "grandchild ");
    ASSERT_GT(parent, 0) << run.response.raw;
    ASSERT_GT(grandchild, 0) << run.response.raw;
    EXPECT_TRUE(ProcessEnded(parent));
    EXPECT_TRUE(ProcessEndsSoon(grandchild)) << "grandchild " << grandchild << " still runs";
    if (!ProcessEnded(grandchild)) kill(grandchild, SIGKILL);
}

// The stop of programs ends a run that waits for its program: one that
// never ends its output, and one that has ended it but not itself. Either
// way the program is ended and reaped, and while programs are stopped none
// starts.
TEST_F(RunCgiTest, StoppedProgramsEndTheirRunsWhereverTheyWait) {
    site.WriteHtml("never.exe", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\npid %s\\n' $$\nexec sleep 300\n",
                   0755);
    for (const std::string& program : {site.htmlDir + "/never.exe", ExamplePath("lingering.exe")}) {
        SCOPED_TRACE(program);
        std::string seen;
        Outcome run = Run(program, "", [&](LoopbackConnection& net) {
            SendText(net.client, "GET /program.exe HTTP/1.0\r\n\r\n");
            seen = ReceiveLine(net, "pid ");
            platform::ProgramsStop();
        });
        platform::ProgramsAllow();
        EXPECT_EQ(run.raised, 0);
        EXPECT_EQ(run.status, 200);
        // A response still being relayed stays unfinished. (lingering.exe
        // may be stopped before or after its output has ended.)
        if (program.find("never") != std::string::npos) {
            EXPECT_FALSE(run.completed);
        }
        EXPECT_NE(run.log.find("Terminating CGI process."), std::string::npos) << run.log;
        const pid_t pid = PidIn(seen + run.response.raw);
        ASSERT_GT(pid, 0) << seen;
        EXPECT_TRUE(ProcessEnded(pid)) << "pid " << pid;
    }

    platform::ProgramsStop();
    Outcome refused = Run(ExamplePath("hello.exe"), "GET /hello.exe HTTP/1.0\r\n\r\n");
    EXPECT_EQ(refused.raised, 500);
    EXPECT_NE(refused.log.find("hello.exe: the server is stopping."), std::string::npos) << refused.log;
    platform::ProgramsAllow();
    EXPECT_EQ(Run(ExamplePath("hello.exe"), "GET /hello.exe HTTP/1.0\r\n\r\n").status, 200);
}

}  // namespace
