// FIXME: placeholder until static files land.
#include "http/http_connection.h"

void HttpConnection::SendStaticFile() { throw 404; }
