/*
 * Hands listening sockets from the dispatching thread to worker threads, which pass each one to
 * the handler. Dispatch reserves a worker by taking an idleWorkers count or starting a thread,
 * puts the socket into a ring and raises workAvailable; RunWorker wakes on that, takes the oldest
 * entry, runs the handler and gives an idle count back. The ring lives in the queuedSocket fields
 * of slots, so an entry's index says nothing about which worker serves it. poolLock covers thread
 * ownership, queueLock the ring, and runningLock the count the destructor waits on.
 */
#include "net/worker_pool.h"

#include <algorithm>
#include <system_error>

#include "log/event_log.h"
#include "log/log.h"
#include "net/connection_registry.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/socket.h"

WorkerPool* workerPool = nullptr;

namespace {

// Lower bound for the idle wait: a workerIdleMs of 200 becomes 500, while 2000 stays as it is.
constexpr int kMinimumIdleTimeoutMs = 500;

}  // namespace

WorkerPool::WorkerPool(int initialWorkers, int maxWorkers, const ServerTimings& timings, ConnectionHandler handler)
    : slots(maxWorkers > 0 ? maxWorkers : 0),
      workAvailable(maxWorkers),
      idleWorkers(0, maxWorkers),
      initialWorkers(initialWorkers),
      maxWorkers(maxWorkers > 0 ? maxWorkers : 0),
      idleTimeoutMs(std::max(timings.workerIdleMs, kMinimumIdleTimeoutMs)),
      stopGraceMs(timings.stopGraceMs),
      cgiStopGraceMs(timings.cgiStopGraceMs),
      handler(std::move(handler)) {
    for (WorkerSlot& slot : slots) slot.pool = this;
    std::lock_guard<std::mutex> guard(poolLock);
    for (int i = 0; i < initialWorkers && i < this->maxWorkers; ++i) {
        // A worker started here has no socket yet, so it adds an idle count. One started by
        // Dispatch begins reserved for the socket being queued and adds its count after serving.
        if (StartWorker(i)) idleWorkers.Release(1);
    }
}

WorkerPool::~WorkerPool() {
    std::vector<std::thread*> threads;
    {
        std::lock_guard<std::mutex> guard(poolLock);
        // Taking the pointers passes the joins to the destructor: a worker that times out later
        // finds its slot's thread null and just returns, so no thread is joined twice.
        for (WorkerSlot& slot : slots) {
            if (slot.thread != nullptr) {
                threads.push_back(slot.thread);
                slot.thread = nullptr;
            }
        }
        if (lastEnded != nullptr) {
            threads.push_back(lastEnded);
            lastEnded = nullptr;
        }
        workAvailable.SetStop();
    }
    // Idle workers end at once; one in the middle of a connection finishes
    // it within the grace, or has it ended for it: a CGI program that never
    // ends and a client that never leaves cannot hold the stop.
    const auto begin = std::chrono::steady_clock::now();
    // Both deadlines run from begin, so the graces overlap: with 5000 and 30000 ms the second wait
    // lasts at most 25000 ms more. A program grace longer than the stop grace is cut to it.
    const int programGraceMs = std::min(cgiStopGraceMs, stopGraceMs);
    const bool programsStopped = !WaitForWorkers(begin + std::chrono::milliseconds(programGraceMs));
    if (programsStopped) platform::ProgramsStop();
    const bool connectionsEnded = !WaitForWorkers(begin + std::chrono::milliseconds(stopGraceMs));
    if (connectionsEnded) openConnections.EndAll();
    // One join per thread: the system's wait has no limit of 64 handles here.
    for (std::thread* thread : threads) {
        thread->join();
        delete thread;
    }
    // No worker is left to start a program or serve a connection.
    if (programsStopped) platform::ProgramsAllow();
    if (connectionsEnded) openConnections.Reopen();
}

// The predicate is tested before waiting, so a worker that returned earlier is not missed, and a
// deadline already past still gives true when the count is 0.
bool WorkerPool::WaitForWorkers(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(runningLock);
    return workerReturned.wait_until(guard, deadline, [this] { return runningWorkers == 0; });
}

// The caller holds poolLock, so the new worker cannot examine its slot before the thread pointer
// is stored and threadCount raised.
bool WorkerPool::StartWorker(int slotIndex) {
    {
        std::lock_guard<std::mutex> guard(runningLock);
        // Counted before the thread exists, because a fast worker could otherwise subtract itself
        // first; a failed start takes the count back.
        ++runningWorkers;
    }
    try {
        slots[slotIndex].thread = new std::thread(WorkerMain, &slots[slotIndex]);
    } catch (const std::system_error& e) {
        std::lock_guard<std::mutex> guard(runningLock);
        --runningWorkers;
        platform::LastErrorSet(e.code().value());
        return false;
    }
    threadCount.fetch_add(1);
    return true;
}

bool WorkerPool::StartWorkerInFreeSlot() {
    for (int i = 0; i < maxWorkers; ++i) {
        if (slots[i].thread == nullptr) return StartWorker(i);
    }
    return false;
}

bool WorkerPool::Dispatch(platform::SocketHandle listener) {
    if (!idleWorkers.TryAcquire()) {
        bool started = false;
        {
            std::lock_guard<std::mutex> guard(poolLock);
            if (threadCount.load() < maxWorkers) started = StartWorkerInFreeSlot();
        }
        if (!started) return false;
    }
    {
        // The entry must be stored before ReleaseWork, since a woken worker reads the ring at
        // once. With maxWorkers 3, putIndex runs 0, 1, 2, 0.
        std::lock_guard<std::mutex> guard(queueLock);
        slots[putIndex].queuedSocket = listener;
        putIndex = (putIndex + 1) % maxWorkers;
    }
    return workAvailable.ReleaseWork(1);
}

int WorkerPool::ExitCount(int exitCode) const {
    if (exitCode < 0 || exitCode >= 4) return 0;
    return exitCounts[exitCode].load();
}

int WorkerPool::WorkerMain(WorkerSlot* slot) {
    WorkerPool* pool = slot->pool;
    const int exitCode = pool->RunWorker(slot);
    // Counted after everything else the worker does, so the stop's waits
    // see it only once it is done.
    std::lock_guard<std::mutex> guard(pool->runningLock);
    --pool->runningWorkers;
    pool->workerReturned.notify_all();
    // std::thread drops this value; the exit codes are kept in exitCounts.
    return exitCode;
}

void WorkerPool::ServeConnection(platform::SocketHandle listener) {
    // Whatever escapes a connection must not end the worker.
    try {
        handler(listener);
    } catch (...) {
    }
}

// The code indexes exitCounts unchecked, so it must be one of the kExit values.
int WorkerPool::Exited(int exitCode) {
    exitCounts[exitCode].fetch_add(1);
    return exitCode;
}

int WorkerPool::LeaveSlot(WorkerSlot* slot, std::unique_lock<std::mutex>& heldPoolLock, int exitCode) {
    std::thread* previous = lastEnded;
    // The previous thread now belongs to this worker alone. Whoever later joins this worker
    // thereby waits for that one too.
    lastEnded = slot->thread;
    slot->thread = nullptr;
    threadCount.fetch_sub(1);
    Exited(exitCode);
    // Unlocked before the join so that Dispatch need not wait for another thread to finish. From
    // here the slot may already belong to a new worker and is not touched.
    heldPoolLock.unlock();
    if (previous != nullptr) {
        previous->join();
        delete previous;
    }
    return exitCode;
}

int WorkerPool::RunWorker(WorkerSlot* slot) {
    for (;;) {
        switch (workAvailable.Wait(idleTimeoutMs)) {
        case platform::WorkSignal::WaitResult::Work: {
            platform::SocketHandle listener;
            {
                std::lock_guard<std::mutex> guard(queueLock);
                listener = slots[takeIndex].queuedSocket;
                takeIndex = (takeIndex + 1) % maxWorkers;
            }
            ServeConnection(listener);
            // Given back only once the handler has returned, or Dispatch would queue sockets for a
            // busy worker.
            idleWorkers.Release(1);
            continue;
        }
        case platform::WorkSignal::WaitResult::Stop:
            return Exited(kExitStopped);
        case platform::WorkSignal::WaitResult::Timeout: {
            std::unique_lock<std::mutex> guard(poolLock);
            if (slot->thread == nullptr) return Exited(kExitCollected);
            // This check and LeaveSlot's decrement share one hold of poolLock: with initialWorkers
            // 2 and three threads timing out together, one may leave and the others then read 2
            // and stay.
            if (threadCount.load() <= initialWorkers) continue;
            // A count that cannot be taken back was reserved by Dispatch
            // for a socket already on its way to an idle worker: retiring
            // now would leave that socket waiting for a busy one.
            if (!idleWorkers.TryAcquire()) continue;
            return LeaveSlot(slot, guard, kExitRetired);
        }
        case platform::WorkSignal::WaitResult::Failed: {
            std::unique_lock<std::mutex> guard(poolLock);
            if (slot->thread == nullptr) return Exited(kExitWaitFailed);
            idleWorkers.TryAcquire();
            // Leaves even when that takes the pool below initialWorkers; the freed slot lets
            // Dispatch start another worker.
            return LeaveSlot(slot, guard, kExitWaitFailed);
        }
        }
    }
}

void SendServerBusy(platform::SocketHandle listener) {
    static const char kReply[] =
        "HTTP/1.1 503 Server Too Busy\r\nContent-Type: text/plain\r\n\r\n503 Server Too Busy\r\n";
    LogMessage(eventLog, 4, kMsgCannotDispatch);
    platform::SocketHandle s = platform::SocketAccept(listener, nullptr);
    if (s == platform::kInvalidSocket) return;
    // The length leaves out the terminating NUL. The reply has no Content-Length, so the close
    // marks the end of its body.
    platform::SocketSend(s, kReply, static_cast<int>(sizeof kReply - 1));
    platform::SocketClose(s);
}
