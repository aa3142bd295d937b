#pragma once
// Carries each connection attempt from the main thread to a worker thread:
// a core of workers, growth on demand up to a maximum, retirement after an
// idle time-out, and a 503 reply from the main thread when every slot is busy.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/server_timings.h"
#include "platform/handles.h"
#include "platform/work_signal.h"

class WorkerPool;

struct WorkerSlot {
    WorkerPool* pool = nullptr;
    std::thread* thread = nullptr;  // null when the slot is free
    platform::SocketHandle queuedSocket = platform::kInvalidSocket;
};

class WorkerPool {
public:
    // Accepts and serves one connection from the listening socket, on the
    // worker's thread (the server's serves HTTP; tests pass their own).
    // Whatever it throws is caught and the worker goes on.
    using ConnectionHandler = std::function<void(platform::SocketHandle listener)>;

    // Workers idle for timings.workerIdleMs (at least 500 ms) beyond the
    // initial ones retire; the stop keeps the timings' graces.
    WorkerPool(int initialWorkers, int maxWorkers, const ServerTimings& timings, ConnectionHandler handler);
    // Stops every worker and waits for all of them, including those still
    // serving a connection: programs still running after cgiStopGraceMs are
    // ended, connections still open after stopGraceMs are ended, and then
    // every worker is waited for.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the listening socket for a worker; false when none can take it.
    bool Dispatch(platform::SocketHandle listener);
    int ThreadCount() const { return threadCount.load(); }
    int IdleTimeoutMs() const { return idleTimeoutMs; }
    // How many workers have ended with the exit code (0 stop, 1 retired after
    // idling, 2 failed wait, 3 idle time-out after the destructor collected it).
    int ExitCount(int exitCode) const;

    // Thread exit codes.
    static constexpr int kExitStopped = 0;
    static constexpr int kExitRetired = 1;
    static constexpr int kExitWaitFailed = 2;
    static constexpr int kExitCollected = 3;

private:
    bool StartWorker(int slotIndex);
    bool StartWorkerInFreeSlot();
    static int WorkerMain(WorkerSlot* slot);
    int RunWorker(WorkerSlot* slot);
    void ServeConnection(platform::SocketHandle listener);
    // Ends the calling worker on its own: frees its slot (poolLock held on
    // entry, released here) and joins the worker that ended before it.
    int LeaveSlot(WorkerSlot* slot, std::unique_lock<std::mutex>& heldPoolLock, int exitCode);
    int Exited(int exitCode);
    // Waits until no worker runs any more or the deadline passes; false
    // when some still run.
    bool WaitForWorkers(std::chrono::steady_clock::time_point deadline);

    std::vector<WorkerSlot> slots;
    platform::WorkSignal workAvailable;  // one count per queued socket; also the stop event
    platform::CountingSemaphore idleWorkers;  // one count per worker waiting for work
    std::mutex poolLock;  // the slots' thread fields, start and retire decisions
    int initialWorkers;
    int maxWorkers;
    std::atomic<int> threadCount{0};
    int idleTimeoutMs;
    const int stopGraceMs;
    const int cgiStopGraceMs;
    std::mutex queueLock;  // takeIndex, putIndex and the ring entries
    int takeIndex = 0;
    int putIndex = 0;
    ConnectionHandler handler;
    // A worker that ended on its own cannot join itself; the next one to end
    // (or the destructor) joins it. Guarded by poolLock.
    std::thread* lastEnded = nullptr;
    std::atomic<int> exitCounts[4] = {};
    // Worker threads that have not yet returned, whatever their slot.
    std::mutex runningLock;
    std::condition_variable workerReturned;
    int runningWorkers = 0;
};

extern WorkerPool* workerPool;

// Accepts the connection on the main thread and sends the fixed 503 reply.
void SendServerBusy(platform::SocketHandle listener);
