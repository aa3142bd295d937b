// The worker pool over real loopback connections served by the real
// HttpConnection: growth, retirement, refusal, the queue ring, shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/http_connection.h"
#include "net/connection_registry.h"
#include "net/worker_pool.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "support/loopback_peer.h"
#include "support/scratch_log.h"
#include "support/wait_until.h"

namespace {

// True when the peer has closed the connection (within timeoutMs).
bool PeerClosed(int fd, int timeoutMs = 5000) {
    ReceiveUntilClose(fd, timeoutMs);
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Ends a client that held its connection without a request: it stops
// sending, and the server answers and closes. Returns what it answered.
std::string FinishClient(int fd) {
    ::shutdown(fd, SHUT_WR);
    std::string reply = ReceiveUntilClose(fd, 10000);
    ::close(fd);
    return reply;
}

// The timings of a pool whose workers idle for idleMs.
ServerTimings IdleAfter(int idleMs) {
    ServerTimings timings;
    timings.workerIdleMs = idleMs;
    return timings;
}

// Serves each connection as the server does.
void ServeHttp(platform::SocketHandle listener) {
    HttpConnection connection;
    connection.Serve(listener);
}

class WorkerPoolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(listener.socket, platform::kInvalidSocket); }

    // Connects a client and hands the listener to the pool, as the main
    // thread does for every accept notification.
    int ConnectAndDispatch(WorkerPool& pool, bool* dispatched = nullptr) {
        int fd = ConnectLoopback(listener.port);
        EXPECT_GE(fd, 0);
        const bool ok = pool.Dispatch(listener.socket);
        if (dispatched != nullptr) *dispatched = ok;
        return fd;
    }

    // A served client gets a complete HTTP response and then the close.
    static void ExpectServed(int fd) {
        const std::string reply = FinishClient(fd);
        EXPECT_EQ(reply.rfind("HTTP/1.0 ", 0), 0u) << "reply: " << reply;
    }

    ScratchLog log;
    LoopbackListener listener;
};

TEST_F(WorkerPoolTest, IdleTimeoutHasAFloorOf500Ms) {
    const std::pair<int, int> cases[] = {{100, 500}, {0, 500}, {-5, 500}, {499, 500},
                                         {500, 500}, {501, 501}, {30000, 30000}};
    for (const auto& [given, used] : cases) {
        WorkerPool pool(0, 1, IdleAfter(given), ServeHttp);
        EXPECT_EQ(pool.IdleTimeoutMs(), used) << "given " << given;
    }
}

TEST_F(WorkerPoolTest, StartsTheInitialWorkersAndGrowsWhenAllAreBusy) {
    WorkerPool pool(4, 16, IdleAfter(30000), ServeHttp);
    EXPECT_EQ(pool.ThreadCount(), 4);

    std::vector<int> clients;
    for (int i = 0; i < 4; ++i) {
        bool dispatched = false;
        clients.push_back(ConnectAndDispatch(pool, &dispatched));
        EXPECT_TRUE(dispatched);
        EXPECT_EQ(pool.ThreadCount(), 4) << "an idle worker takes connection " << i + 1;
    }
    bool dispatched = false;
    clients.push_back(ConnectAndDispatch(pool, &dispatched));
    EXPECT_TRUE(dispatched);
    EXPECT_EQ(pool.ThreadCount(), 5);

    for (int fd : clients) ExpectServed(fd);
}

// Surplus workers retire after the idle time-out; the core never does.
TEST_F(WorkerPoolTest, SurplusWorkersRetireBackToTheInitialCountAndNoFurther) {
    WorkerPool pool(2, 8, IdleAfter(500), ServeHttp);
    std::vector<int> clients;
    for (int i = 0; i < 5; ++i) clients.push_back(ConnectAndDispatch(pool));
    EXPECT_EQ(pool.ThreadCount(), 5);
    for (int fd : clients) ExpectServed(fd);

    EXPECT_TRUE(WaitUntil([&] { return pool.ThreadCount() == 2; }, 10000))
        << "still " << pool.ThreadCount() << " workers";
    EXPECT_EQ(pool.ExitCount(WorkerPool::kExitRetired), 3);
    // Three more idle time-outs pass without the core shrinking.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_EQ(pool.ThreadCount(), 2);
    EXPECT_EQ(pool.ExitCount(WorkerPool::kExitRetired), 3);

    // The retired slots are free again: the pool grows as before.
    for (int i = 0; i < 3; ++i) clients[i] = ConnectAndDispatch(pool);
    EXPECT_EQ(pool.ThreadCount(), 3);
    for (int i = 0; i < 3; ++i) ExpectServed(clients[i]);
}

// Asked for 100 ms, the pool waits 500 ms before a surplus worker retires.
TEST_F(WorkerPoolTest, ShortIdleTimeoutIsRaisedTo500Ms) {
    WorkerPool pool(0, 2, IdleAfter(100), ServeHttp);
    int fd = ConnectAndDispatch(pool);
    EXPECT_EQ(pool.ThreadCount(), 1);
    ExpectServed(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pool.ThreadCount(), 1) << "retired before 500 ms";
    EXPECT_TRUE(WaitUntil([&] { return pool.ThreadCount() == 0; }, 10000));
}

TEST_F(WorkerPoolTest, RefusesWhenEverySlotIsBusyAndRecovers) {
    WorkerPool pool(1, 2, IdleAfter(30000), ServeHttp);
    int first = ConnectAndDispatch(pool);
    int second = ConnectAndDispatch(pool);
    EXPECT_EQ(pool.ThreadCount(), 2);

    int third = ConnectLoopback(listener.port);
    ASSERT_GE(third, 0);
    EXPECT_FALSE(pool.Dispatch(listener.socket));
    EXPECT_EQ(pool.ThreadCount(), 2);

    ExpectServed(first);
    // The worker counts itself idle once its connection is done.
    EXPECT_TRUE(WaitUntil([&] { return pool.Dispatch(listener.socket); }, 5000));
    ExpectServed(third);
    ExpectServed(second);
}

// The queue ring carries each listening socket to exactly one worker, in
// order, across many wrap-arounds of a small ring and two listeners.
TEST_F(WorkerPoolTest, RingCarriesEachListenerToOneWorkerAcrossWrapArounds) {
    LoopbackListener other;
    ASSERT_NE(other.socket, platform::kInvalidSocket);
    WorkerPool pool(1, 2, IdleAfter(30000), ServeHttp);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int a = ConnectLoopback(listener.port);
        int b = ConnectLoopback(other.port);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        EXPECT_TRUE(WaitUntil([&] { return pool.Dispatch(listener.socket); }, 5000));
        EXPECT_TRUE(WaitUntil([&] { return pool.Dispatch(other.socket); }, 5000));
        ExpectServed(b);
        ExpectServed(a);
    }
    EXPECT_LE(pool.ThreadCount(), 2);
}

// Whatever a connection throws, the worker stays and serves the next one.
TEST_F(WorkerPoolTest, AnExceptionDoesNotEndTheWorker) {
    struct Unusual {};
    std::atomic<int> calls{0};
    auto handler = [&calls](platform::SocketHandle s) {
        const int call = ++calls;
        if (call <= 3) {
            platform::SocketClose(platform::SocketAccept(s, nullptr));
            if (call == 1) throw 500;
            if (call == 2) throw std::runtime_error("connection failed");
            throw Unusual{};
        }
        HttpConnection connection;
        connection.Serve(s);
    };
    WorkerPool pool(1, 1, IdleAfter(30000), handler);
    for (int i = 0; i < 3; ++i) {
        int fd = ConnectLoopback(listener.port);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(WaitUntil([&] { return pool.Dispatch(listener.socket); }, 5000)) << "call " << i + 1;
        EXPECT_TRUE(PeerClosed(fd));
        ::close(fd);
    }
    int fd = ConnectLoopback(listener.port);
    EXPECT_TRUE(WaitUntil([&] { return pool.Dispatch(listener.socket); }, 5000));
    ExpectServed(fd);
    EXPECT_EQ(calls.load(), 4);
    EXPECT_EQ(pool.ThreadCount(), 1);
    for (int code = 0; code < 4; ++code) EXPECT_EQ(pool.ExitCount(code), 0);
}

// The destructor stops idle workers at once but waits for every worker in
// the middle of a connection, more than 64 of them, until each is finished.
TEST_F(WorkerPoolTest, ShutdownWaitsForEveryConnectionInProgress) {
    constexpr int kBusy = 70;
    auto pool = std::make_unique<WorkerPool>(4, 100, IdleAfter(30000), ServeHttp);
    std::vector<int> clients;
    for (int i = 0; i < kBusy; ++i) clients.push_back(ConnectAndDispatch(*pool));
    ASSERT_EQ(pool->ThreadCount(), kBusy);

    std::atomic<bool> destroyed{false};
    std::thread stopper([&] {
        pool.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(destroyed.load());

    // Each connection is still served to its end during the shutdown.
    for (int i = 0; i < kBusy - 1; ++i) ExpectServed(clients[i]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(destroyed.load()) << "returned while one connection was still being served";

    ExpectServed(clients.back());
    EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }, 10000));
    stopper.join();
}

// Connections still open when the stop's grace is over are ended: their
// clients see the close, and the destructor returns.
TEST_F(WorkerPoolTest, ShutdownEndsConnectionsStillOpenAfterTheGrace) {
    ServerTimings timings;
    timings.stopGraceMs = 300;
    auto pool = std::make_unique<WorkerPool>(2, 8, timings, ServeHttp);
    std::vector<int> clients;
    // Silent clients: each worker waits for a request head (30 s time-out).
    for (int i = 0; i < 3; ++i) clients.push_back(ConnectAndDispatch(*pool));
    ASSERT_TRUE(WaitUntil([] { return openConnections.Count() == 3; }, 10000));

    std::atomic<bool> destroyed{false};
    std::thread stopper([&] {
        pool.reset();
        destroyed = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }, 10000)) << "the stop waited for its clients";
    for (int fd : clients) {
        EXPECT_TRUE(PeerClosed(fd));
        ::close(fd);  // also ends a stop that did wait
    }
    stopper.join();
    EXPECT_EQ(openConnections.Count(), 0u);

    // A new pool serves as before.
    WorkerPool next(1, 2, IdleAfter(30000), ServeHttp);
    ExpectServed(ConnectAndDispatch(next));
}

// Programs still running when the shorter grace for programs is over are
// ended, and a worker waiting on one returns; afterwards programs start
// again.
TEST_F(WorkerPoolTest, ShutdownEndsProgramsAfterTheirGrace) {
    std::atomic<int> programPid{0};
    std::atomic<int> readError{0};
    ServerTimings timings;
    timings.cgiStopGraceMs = 200;
    auto pool = std::make_unique<WorkerPool>(1, 2, timings, [&](platform::SocketHandle) {
        int readEnd, writeEnd;
        platform::Process process;
        if (!platform::PipeCreate(readEnd, writeEnd)) return;
        if (platform::ProcessStart({"/bin/sleep", "300"}, "", "", platform::kInvalidFile, writeEnd, process)) {
            platform::FileClose(writeEnd);
            programPid = process.native.pid;
            char byte;
            if (platform::PipeRead(readEnd, &byte, 1) < 0) readError = platform::LastError();
        }
        platform::ProcessClose(process);
        platform::FileClose(readEnd);
    });
    ASSERT_TRUE(pool->Dispatch(listener.socket));
    ASSERT_TRUE(WaitUntil([&] { return programPid.load() > 0; }, 10000));

    std::atomic<bool> destroyed{false};
    std::thread stopper([&] {
        pool.reset();
        destroyed = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }, 10000)) << "the stop waited for the program";
    if (!destroyed.load()) ::kill(programPid.load(), SIGKILL);  // ends a stop that did wait
    stopper.join();
    EXPECT_EQ(readError.load(), platform::kErrorOperationAborted);

    platform::Process again;
    int readEnd, writeEnd;
    ASSERT_TRUE(platform::PipeCreate(readEnd, writeEnd));
    EXPECT_TRUE(platform::ProcessStart({"/bin/true"}, "", "", platform::kInvalidFile, writeEnd, again));
    platform::FileClose(writeEnd);
    EXPECT_EQ(platform::ProcessWait(again, 10000), platform::WaitResult::Ended);
    platform::ProcessClose(again);
    platform::FileClose(readEnd);
}

TEST_F(WorkerPoolTest, IdleWorkersEndAtOnceAtShutdown) {
    auto pool = std::make_unique<WorkerPool>(8, 16, IdleAfter(30000), ServeHttp);
    std::vector<int> clients;
    for (int i = 0; i < 12; ++i) clients.push_back(ConnectAndDispatch(*pool));
    for (int fd : clients) ExpectServed(fd);
    // Well below the 30 s idle time-out: the stop wakes every waiting worker.
    const auto start = std::chrono::steady_clock::now();
    pool.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(WorkerPoolTest, ServerBusySendsTheFixedReplyAndLogs1657) {
    ASSERT_TRUE(platform::SocketSetBlocking(listener.socket, false));
    int fd = ConnectLoopback(listener.port);
    ASSERT_GE(fd, 0);
    SendServerBusy(listener.socket);
    EXPECT_EQ(ReceiveUntilClose(fd, 5000),
              "HTTP/1.1 503 Server Too Busy\r\nContent-Type: text/plain\r\n\r\n503 Server Too Busy\r\n");
    EXPECT_TRUE(PeerClosed(fd));
    ::close(fd);

    // Nothing pending: the accept fails and nothing is sent or blocked on.
    SendServerBusy(listener.socket);

    const std::string text = log.Close();
    size_t first = text.find("Could not dispatch HTTP thread.");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("Could not dispatch HTTP thread.", first + 1), std::string::npos) << text;
}

}  // namespace
