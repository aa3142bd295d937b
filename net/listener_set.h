#pragma once
// The listening sockets opened from the Bindings setting.
#include <cstdint>
#include <string>
#include <vector>

#include "base/server_timings.h"
#include "platform/handles.h"

class ServerSettings;

struct Binding {
    int port = 0;           // as parsed; only the low 16 bits reach the socket
    uint32_t address = 0;   // network order; 0 = all local addresses
    // "/proxy" behind the port: every connection starts with a proxy's
    // header naming the client it passes on.
    bool proxy = false;
    bool operator==(const Binding&) const = default;
};

struct ListenerSet {
    static constexpr int kCapacity = 256;
    platform::SocketHandle sockets[kCapacity];
    int count = 0;
    // The listeners of "/proxy" bindings. Written only by OpenListeners,
    // before any worker runs, and left alone by CloseListeners, so workers
    // read it without a lock.
    platform::SocketHandle proxySockets[kCapacity];
    int proxyCount = 0;
};

extern ListenerSet listenerSet;

// The private window message of accept notifications (WM_USER + 1).
constexpr uint32_t WM_SOCKET_NOTIFY = 1025;

// Tokens of " \t,;", each "address:port" with "/proxy" (any letter case)
// right behind the port for a proxy's listener; anything else behind the
// port is ignored. A token with the address and port of an earlier one is
// ignored, whatever its flag; a wildcard binding replaces every specific
// binding of its port, and a specific one after it is ignored.
std::vector<Binding> ParseBindings(const std::string& text);
// Parses GetBindings and opens one listener per binding; always true.
bool OpenListeners(ServerSettings& settings, const ServerTimings& timings);
// A listening socket whose pending connections reach the main window as
// WM_SOCKET_NOTIFY; one that cannot be accepted for want of descriptors
// waits acceptBackOffMs.
platform::SocketHandle OpenListener(int port, uint32_t address, unsigned acceptBackOffMs);
void CloseListeners();
// The listener was opened for a "/proxy" binding.
bool ListenerTakesProxyHeader(platform::SocketHandle listener);
