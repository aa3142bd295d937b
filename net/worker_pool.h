#pragma once
// Carries each connection attempt from the main thread to a worker thread:
// a core of workers, growth on demand up to a maximum, retirement after an
// idle time-out, and a 503 reply from the main thread when every slot is busy.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/types.h"

class WorkerPool;

struct WorkerSlot {
    WorkerPool* pool = nullptr;
    std::thread* thread = nullptr;  // null when the slot is free
    SOCKET queuedSocket = INVALID_SOCKET;
};

class WorkerPool {
public:
    WorkerPool(int initialWorkers, int maxWorkers, int idleTimeoutMs);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the listening socket for a worker; false when none can take it.
    bool Dispatch(SOCKET listener);
    int ThreadCount() const { return threadCount.load(); }
    int IdleTimeoutMs() const { return idleTimeoutMs; }

    // (the remaining members are the pool's own)
};

extern WorkerPool* workerPool;

// Accepts the connection on the main thread and sends the fixed 503 reply.
void SendServerBusy(SOCKET listener);
