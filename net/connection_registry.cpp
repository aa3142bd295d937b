#include "net/connection_registry.h"

#include "platform/socket.h"

ConnectionRegistry openConnections;

void ConnectionRegistry::Add(platform::SocketHandle s) {
    std::lock_guard<std::mutex> guard(lock);
    sockets.insert(s);
    if (ending) platform::SocketShutdownBoth(s);
}

void ConnectionRegistry::Remove(platform::SocketHandle s) {
    // Under the lock, so EndAll never reaches a descriptor already closed
    // (and perhaps given to another file).
    std::lock_guard<std::mutex> guard(lock);
    sockets.erase(s);
}

void ConnectionRegistry::EndAll() {
    std::lock_guard<std::mutex> guard(lock);
    ending = true;
    for (platform::SocketHandle s : sockets) platform::SocketShutdownBoth(s);
}

void ConnectionRegistry::Reopen() {
    std::lock_guard<std::mutex> guard(lock);
    ending = false;
}

size_t ConnectionRegistry::Count() const {
    std::lock_guard<std::mutex> guard(lock);
    return sockets.size();
}
