// FIXME: placeholder until the CGI gateway lands.
#include "cgi/server_environment.h"
#include "http/http_connection.h"

std::string ServerEnvironment;

void CaptureServerEnvironment() {}

std::string HttpConnection::BuildCgiEnvironment() const { return std::string(1, '\0'); }
