#pragma once
// The sockets of the connections being served, so that the end of the
// stop's grace can end those still open. ConnectionSocket adds each socket
// it accepts and removes it before closing it; the worker pool ends them.
#include <cstddef>
#include <mutex>
#include <unordered_set>

#include "platform/handles.h"

class ConnectionRegistry {
public:
    void Add(platform::SocketHandle s);
    void Remove(platform::SocketHandle s);
    // Shuts down both directions of every socket held, and of every one
    // added until Reopen: receives and sends waiting on them return at once,
    // and each connection ends as a failed one does.
    void EndAll();
    void Reopen();
    size_t Count() const;

private:
    mutable std::mutex lock;
    std::unordered_set<platform::SocketHandle> sockets;
    bool ending = false;
};

extern ConnectionRegistry openConnections;
