#pragma once
// Request values shared by the CGI environment and the extension callbacks.
#include <string>

class HttpConnection;

struct ServerAddress {
    std::string name;     // SERVER_NAME
    std::string address;  // SERVER_ADDR
    std::string port;     // SERVER_PORT
};

// From the socket's local address and the first Host header.
ServerAddress GetServerAddress(const HttpConnection& connection);
// Whether a request header is passed on as an HTTP_ variable: never
// Content-Length, Content-Type or Proxy; Authorization only when the server
// did not authenticate the request itself.
bool IsForwardedHeader(const std::string& name, const HttpConnection& connection);
// "User-Agent" gives "USER_AGENT": '-' becomes '_', ASCII letters upper case.
std::string HttpVariableSuffix(const std::string& name);
