#pragma once
// The per-connection object and its request driver. A worker constructs one
// on its stack per connection, calls Serve and destroys it. Failures inside
// request handling are raised as a plain int holding the HTTP status and
// caught in Serve, which sends the error page.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "base/server_timings.h"
#include "config/web_area.h"
#include "http/header_list.h"
#include "log/connection_log.h"
#include "net/connection_socket.h"

class HttpConnection : public ConnectionSocket {
public:
    // The connection waits on its client, its programs and its password
    // checks as timings say.
    explicit HttpConnection(const ServerTimings& timings = ServerTimings());
    ~HttpConnection() override;

    // Accepts and serves one connection from the listening socket.
    void Serve(platform::SocketHandle listener);

    // Reads the request line and headers within one receive time-out in
    // all; raises 400, 408 or 500.
    void ReadRequest();
    // ReadRequest within the receive time-out already running (one that
    // the PROXY header started).
    void ReadRequestHead();
    // Consumes the PROXY header at the start of the stream and takes the
    // client it names (nothing else of the stream is consumed); null when
    // it did, else why not, a fixed English text.
    const char* ReadProxyHeader();
    // The client's address as logs and variables show it.
    std::string ClientAddressText() const;
    // Sends the error page (or the 304 head) for a raised status.
    void SendError(int statusCode);
    // Responders: each sends the whole response, sets status, headerBytes and
    // completed, or raises a status.
    void SendStaticFile();
    void RunCgi();
    void RunExtension();
    // Basic authentication against the configured user name and password hash.
    bool CheckAuthorization(const std::string& expectedUser, const std::string& expectedPassword);
    // The CGI/1.0 environment block: NAME=value\0 ... \0.
    std::string BuildCgiEnvironment() const;

    int status = 0;
    uint32_t clientAddress;  // network byte order; 127.0.0.1 until accepted
    // The client's address when a proxy named an IPv6 one (clientAddress
    // is then 0); empty otherwise.
    std::string clientIPv6;
    // The PROXY header's size, which bytesReceived counts too.
    int64_t proxyHeaderBytes = 0;
    bool completed = false;
    int64_t headerBytes = 0;
    time_t requestTime = 0;
    std::string requestLine;
    std::string method;
    std::string url;
    std::string queryString;
    std::string targetPath;
    std::string scriptName;
    std::string pathInfo;
    std::string pathTranslated;
    int contentLength = 0;
    WebArea area;
    std::string remoteUser;
    HeaderList headers;
    std::unique_ptr<ConnectionLog> log;

    // Serve sets the socket's time-outs and minimum rate from these after
    // the accept; RunCgi and CheckAuthorization wait as they say.
    ServerTimings timings;

    // Bounds of the request head: more header lines or more bytes (request
    // line and header lines with their line ends) are refused with 400, so
    // no client can make a connection grow without limit.
    static constexpr int kMaxHeaderLines = 100;
    static constexpr int kMaxHeadBytes = 64 * 1024;
};
