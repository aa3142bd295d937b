// FIXME: placeholder until the CGI gateway lands.
#include "http/http_connection.h"

void HttpConnection::RunCgi() { throw 501; }
