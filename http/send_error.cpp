#include <string>

#include "base/standard_headers.h"
#include "http/http_connection.h"
#include "http/http_date.h"

namespace {

const char* ReasonPhrase(int status) {
    switch (status) {
        case 304: return "Not Modified";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Request Entity Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
    }
    // Every other number, 400 and 405 among them, keeps its own number in
    // the status line and takes this phrase.
    return "Bad Request";
}

}  // namespace

void HttpConnection::SendError(int statusCode) {
    status = statusCode;
    const std::string number = std::to_string(statusCode);
    const char* phrase = ReasonPhrase(statusCode);

    std::string response = "HTTP/1.0 " + number + " " + phrase + "\r\n";
    AppendStandardHeaders(response, FormatDateHeader(requestTime));
    response += "Content-Type: text/html\r\n";
    if (statusCode == 401) response += "WWW-Authenticate: BASIC realm=\"" + area.root + "\"\r\n";
    response += "Connection: close\r\n\r\n";
    headerBytes = static_cast<int>(response.size());

    if (statusCode != 304 && method != "HEAD") {
        response += "<HTML>\r\n";
        response += "<HEAD><TITLE>" + number + " " + phrase + "</TITLE></HEAD>\r\n";
        response += std::string("<BODY><H1>") + phrase + "</H1></BODY>\r\n";
        response += "</HTML>\r\n";
    }
    // A failed send is recorded by SendAll in lastError; nothing more to do.
    // The page ends the response: the half-close that follows can carry it.
    SendAllHeld(response.data(), static_cast<int>(response.size()));
}
