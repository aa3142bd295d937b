#include "http/http_connection.h"

#include <string>

#include "log/event_log.h"
#include "log/log.h"
#include "platform/socket.h"

HttpConnection::HttpConnection(const ServerTimings& timings)
    : clientAddress(platform::kLoopbackAddress), timings(timings) {
    // Every connection object takes a number, also one whose accept fails.
    const uint32_t serial = ++ConnectionSerial;
    log = std::make_unique<ConnectionLog>(eventLog);
    log->SetPrefix(std::to_string(serial).c_str());
}

std::string HttpConnection::ClientAddressText() const {
    return clientIPv6.empty() ? platform::FormatIPv4(clientAddress) : clientIPv6;
}

HttpConnection::~HttpConnection() {
    // The log goes first: its lines reach the event log as one block.
    log.reset();
}
