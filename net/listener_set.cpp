#include "net/listener_set.h"

#include <cstdint>
#include <string_view>

#include "base/ascii.h"
#include "config/server_settings.h"
#include "log/event_log.h"
#include "log/log.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/message_queue.h"
#include "platform/socket.h"

ListenerSet listenerSet;

namespace {

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == ';';
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The leading decimal number of the text as atoi reads it (white space, an
// optional sign, digits up to the first non-digit; 0 when there are none),
// wrapping instead of overflowing: only the low 16 bits matter to the socket.
// end receives where the number's text ends.
int LeadingNumber(const std::string& text, size_t& end) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    if (negative) value = 0u - value;
    end = i;
    return static_cast<int>(value);
}

bool SameEndpoint(const Binding& a, const Binding& b) { return a.port == b.port && a.address == b.address; }

void AddBinding(std::vector<Binding>& list, const Binding& binding) {
    // One socket per endpoint: the first token that names it decides its flag.
    for (const Binding& b : list) {
        if (SameEndpoint(b, binding)) return;
    }
    if (binding.address == 0) {
        std::erase_if(list, [&](const Binding& b) { return b.port == binding.port; });
        list.push_back(binding);
        return;
    }
    for (const Binding& b : list) {
        if (b.port == binding.port && b.address == 0) return;
    }
    list.push_back(binding);
}

}  // namespace

std::vector<Binding> ParseBindings(const std::string& text) {
    std::vector<Binding> list;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && IsSeparator(text[pos])) ++pos;
        size_t end = pos;
        while (end < text.size() && !IsSeparator(text[end])) ++end;
        if (end == pos) break;
        const std::string token = text.substr(pos, end - pos);
        pos = end;

        const size_t colon = token.find(':');
        if (colon == std::string::npos) continue;
        const std::string addressText = token.substr(0, colon);
        Binding binding;
        // A host name is not resolved: it stays as the "none" address and
        // makes the bind fail, so the operator sees it in the log.
        binding.address = addressText == "*" ? 0 : platform::ParseIPv4(addressText.c_str());
        const std::string portText = token.substr(colon + 1);
        size_t portEnd = 0;
        binding.port = LeadingNumber(portText, portEnd);
        binding.proxy = EqualsIgnoringCase(std::string_view(portText).substr(portEnd), "/proxy");
        AddBinding(list, binding);
    }
    return list;
}

platform::SocketHandle OpenListener(int port, uint32_t address, unsigned acceptBackOffMs) {
    if (address != 0) {
        LogMessage(eventLog, 2, kMsgListeningOn, platform::FormatIPv4(address).c_str(), port);
    } else {
        LogMessage(eventLog, 2, kMsgListeningOnAll, port);
    }
    // The "none" address (what a text that is not a dotted address parses
    // to) cannot carry a connection. Winsock refuses to bind it; Linux would
    // bind it and leave a listener that never accepts anything.
    if (address == platform::kAddressNone) {
        platform::LastErrorSet(platform::kSocketAddressNotAvailable);
        return platform::kInvalidSocket;
    }
    platform::SocketHandle s = platform::SocketCreateTcp();
    if (s == platform::kInvalidSocket) return platform::kInvalidSocket;
    // Every listener, not only the wildcard: without it Linux refuses to
    // bind a port that still has connections of an earlier run in
    // TIME_WAIT, so a restart after busy traffic would find no listening
    // socket. (Linux never lets it share a port with another listener.)
    platform::SocketSetReuseAddress(s);
    if (!platform::SocketBind(s, address, static_cast<uint16_t>(port)) ||
        !platform::SocketListen(s) ||
        !platform::QueueWatchAccept(s, WM_SOCKET_NOTIFY, acceptBackOffMs)) {
        const int error = platform::LastError();
        platform::SocketClose(s);
        platform::LastErrorSet(error);
        return platform::kInvalidSocket;
    }
    return s;
}

bool OpenListeners(ServerSettings& settings, const ServerTimings& timings) {
    const std::vector<Binding> bindings = ParseBindings(settings.GetBindings());
    listenerSet.proxyCount = 0;
    for (size_t i = 0; i < bindings.size(); ++i) {
        if (listenerSet.count == ListenerSet::kCapacity) {
            LogText(eventLog, 4, "Listening socket table full: %d binding(s) ignored.",
                    static_cast<int>(bindings.size() - i));
            break;
        }
        platform::SocketHandle s = OpenListener(bindings[i].port, bindings[i].address, timings.acceptBackOffMs);
        if (s == platform::kInvalidSocket) {
            LogMessage(eventLog, 4, kMsgListenError, platform::LastError());
            continue;
        }
        listenerSet.sockets[listenerSet.count++] = s;
        if (bindings[i].proxy) {
            listenerSet.proxySockets[listenerSet.proxyCount++] = s;
            LogText(eventLog, 2, "Connections on port %d must start with a PROXY header.", bindings[i].port);
        }
    }
    return true;
}

void CloseListeners() {
    for (int i = 0; i < listenerSet.count; ++i) {
        if (listenerSet.sockets[i] != platform::kInvalidSocket) platform::SocketClose(listenerSet.sockets[i]);
        listenerSet.sockets[i] = platform::kInvalidSocket;
    }
    listenerSet.count = 0;
}

bool ListenerTakesProxyHeader(platform::SocketHandle listener) {
    for (int i = 0; i < listenerSet.proxyCount; ++i) {
        if (listenerSet.proxySockets[i] == listener) return true;
    }
    return false;
}
