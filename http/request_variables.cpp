// Request values shared by the CGI environment and the extension callbacks.
#include "http/request_variables.h"

#include <cstdint>

#include "base/ascii.h"
#include "http/http_connection.h"
#include "platform/socket.h"

ServerAddress GetServerAddress(const HttpConnection& connection) {
    ServerAddress result;
    uint32_t localAddress = 0;
    uint16_t localPort = 0;
    // A socket whose local address cannot be read still gives all three
    // variables: the unspecified address and port 0.
    if (platform::SocketLocalAddress(connection.socket, &localAddress, &localPort)) {
        result.address = platform::FormatIPv4(localAddress);
        result.port = std::to_string(localPort);
    } else {
        result.address = "0.0.0.0";
        result.port = "0";
    }
    auto host = connection.headers.Find("Host");
    if (host == connection.headers.end()) {
        result.name = result.address;
        return result;
    }
    const std::string& value = host->second;
    size_t colon = value.find(':');
    if (colon == std::string::npos) {
        result.name = value;
        result.port = "80";
    } else {
        result.name = value.substr(0, colon);
        result.port = value.substr(colon + 1);
    }
    return result;
}

bool IsForwardedHeader(const std::string& name, const HttpConnection& connection) {
    if (EqualsIgnoringCase(name, "Authorization")) return connection.remoteUser.empty();
    // A Proxy header would become HTTP_PROXY, which many programs and
    // libraries take as the proxy for their own outgoing requests.
    return !EqualsIgnoringCase(name, "Content-Length") && !EqualsIgnoringCase(name, "Content-Type") &&
           !EqualsIgnoringCase(name, "Proxy");
}

std::string HttpVariableSuffix(const std::string& name) {
    std::string suffix = name;
    for (char& c : suffix) c = c == '-' ? '_' : AsciiUpper(c);
    return suffix;
}
