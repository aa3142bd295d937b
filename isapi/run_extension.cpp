// FIXME: placeholder until the extension host lands.
#include "http/http_connection.h"

void HttpConnection::RunExtension() { throw 501; }
