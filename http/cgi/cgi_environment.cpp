// The CGI/1.0 environment block of one request, headed by the server's own
// environment as it was at startup.
#include "base/server_software.h"
#include "http/cgi/server_environment.h"
#include "http/http_connection.h"
#include "http/request_variables.h"
#include "platform/environment.h"

// Filled by CaptureServerEnvironment and read without a lock by BuildCgiEnvironment, so the
// capture must be over before requests run on other threads.
std::string ServerEnvironment;

namespace {

void AddEntry(std::string& block, const char* prefix, const std::string& value) {
    block += prefix;
    block += value;
    block.push_back('\0');
}

void AddEntry(std::string& block, const char* whole) {
    block += whole;
    block.push_back('\0');
}

}  // namespace

void CaptureServerEnvironment() { ServerEnvironment = platform::EnvironmentBlock(); }

std::string HttpConnection::BuildCgiEnvironment() const {
    // Entries are appended straight to this copy, so it must end with its last entry's zero byte
    // and lack the empty entry that closes a block.
    std::string block = ServerEnvironment;
    // Tests the same string as REMOTE_USER below, so both variables are added or neither is.
    if (!remoteUser.empty()) AddEntry(block, "AUTH_TYPE=Basic");
    if (method == "POST") AddEntry(block, "CONTENT_LENGTH=", headers.Value("Content-Length"));
    auto contentType = headers.Find("Content-Type");
    if (contentType != headers.end()) AddEntry(block, "CONTENT_TYPE=", contentType->second);
    AddEntry(block, "GATEWAY_INTERFACE=CGI/1.0");
    for (const auto& [name, value] : headers) {
        if (!IsForwardedHeader(name, *this)) continue;
        // The joined name is a temporary that lives until the call returns, so its c_str() stays
        // valid while AddEntry copies it.
        AddEntry(block, ("HTTP_" + HttpVariableSuffix(name) + "=").c_str(), value);
    }
    if (!pathInfo.empty()) AddEntry(block, "PATH_INFO=", pathInfo);
    if (!pathTranslated.empty()) AddEntry(block, "PATH_TRANSLATED=", pathTranslated);
    AddEntry(block, "QUERY_STRING=", queryString);
    AddEntry(block, "REMOTE_ADDR=", ClientAddressText());
    if (!remoteUser.empty()) AddEntry(block, "REMOTE_USER=", remoteUser);
    AddEntry(block, "REQUEST_METHOD=", method);
    AddEntry(block, "SCRIPT_NAME=", scriptName);
    ServerAddress server = GetServerAddress(*this);
    AddEntry(block, "SERVER_NAME=", server.name);
    AddEntry(block, "SERVER_ADDR=", server.address);
    AddEntry(block, "SERVER_PORT=", server.port);
    AddEntry(block, "SERVER_PROTOCOL=HTTP/1.0");
    AddEntry(block, "SERVER_SOFTWARE=" KORVANE_SERVER_SOFTWARE);
    // A second zero after the last entry's own marks the end of the block.
    block.push_back('\0');
    return block;
}
