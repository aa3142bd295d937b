/*
 * Connects an extension to the connection it serves. FillControlBlock points the block at the
 * connection's own strings and receive buffer and stores the connection's address as ConnID; the
 * extension hands that back as the handle of each callback, which casts it to the connection
 * again. Variables leave through CopyVariable, directly or by way of CopyHeaderValue, and so share
 * one size protocol. Body bytes come in through Receive, and head and content go out through
 * SendAll. As the block holds pointers and not copies, the connection's strings and headers must
 * stay unchanged while the extension runs.
 */
#include "http/isapi/control_block.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/ascii.h"
#include "base/server_software.h"
#include "http/header_list.h"
#include "http/http_connection.h"
#include "http/request_variables.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/socket.h"

namespace {

constexpr int kErrorInvalidParameter = 87;
constexpr const char kServerSoftware[] = KORVANE_SERVER_SOFTWARE;
// Writable and not a literal, because the block's text fields are pointers to non-const char. All
// empty fields of all blocks share it.
char emptyText[] = "";

// Valid only for the pointer FillControlBlock put into ConnID: the cast from void* checks nothing,
// and the callbacks rule out only null.
HttpConnection& ConnectionOf(HCONN handle) { return *static_cast<HttpConnection*>(handle); }

// The pointer leads into the string itself, so any change to the string may leave it dangling.
LPSTR TextOf(std::string& text) { return text.empty() ? emptyText : text.data(); }

// The request headers the CGI environment also passes on, as
// HTTP_NAME:value lines.
std::string AllHttp(const HttpConnection& connection) {
    std::string text;
    for (const auto& [name, value] : connection.headers) {
        if (!IsForwardedHeader(name, connection)) continue;
        text += "HTTP_" + HttpVariableSuffix(name) + ":" + value + "\n";
    }
    return text;
}

// Every request header as it came.
std::string AllRaw(const HttpConnection& connection) {
    std::string text;
    for (const auto& [name, value] : connection.headers) {
        text += name + ": " + value + "\r\n";
    }
    return text;
}

// HTTP_ACCEPT_LANGUAGE names the header Accept-Language.
std::string HeaderNameOf(std::string_view suffix) {
    // The result keeps the variable's capitals, ACCEPT-LANGUAGE for example, which is enough
    // because HeaderList::Find ignores case.
    std::string name(suffix);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// The header text is appended as it is, so the caller's text must bring its own line ends and the
// blank line that closes the head. With an empty header only the status line goes out.
BOOL SendHead(HttpConnection& connection, const std::string& status, const std::string& header) {
    std::string head = "HTTP/1.0 " + status + "\r\n" + header;
    connection.headerBytes = static_cast<int>(head.size());
    // Not held back: what the extension does before its next write is its
    // own, and the client must not wait for it to see the head.
    return connection.SendAll(head.data(), static_cast<int>(head.size())) > 0 ? TRUE : FALSE;
}

}  // namespace

void FillControlBlock(EXTENSION_CONTROL_BLOCK& block, HttpConnection& connection) {
    // Fields not set below stay zero or null.
    std::memset(&block, 0, sizeof block);
    // The size of the structure here; 144 only where pointers are 32 bits.
    block.cbSize = sizeof(EXTENSION_CONTROL_BLOCK);
    block.dwVersion = HSE_VERSION;
    block.ConnID = &connection;
    block.dwHttpStatusCode = 200;
    block.lpszLogData[0] = '\0';
    block.lpszMethod = TextOf(connection.method);
    block.lpszQueryString = TextOf(connection.queryString);
    block.lpszPathInfo = TextOf(connection.pathInfo);
    block.lpszPathTranslated = TextOf(connection.pathTranslated);
    // A negative length counts as no body; cast directly, -1 would become 4294967295 in the
    // unsigned field.
    int contentLength = std::max(connection.contentLength, 0);
    block.cbTotalBytes = static_cast<DWORD>(contentLength);
    long buffered = (connection.readPos != nullptr && connection.dataEnd != nullptr)
                        ? static_cast<long>(connection.dataEnd - connection.readPos)
                        : 0;
    // Never announces more than the body: with a length of 10 and 25 bytes buffered it is 10, with
    // 4 buffered it is 4 and the extension sees from cbTotalBytes that 6 are still to come.
    block.cbAvailable = static_cast<DWORD>(std::clamp(buffered, 0L, static_cast<long>(contentLength)));
    // Points into the receive buffer without advancing readPos.
    block.lpbData = reinterpret_cast<LPBYTE>(connection.readPos);
    auto contentType = connection.headers.Find("Content-Type");
    block.lpszContentType = contentType != connection.headers.end() ? TextOf(contentType->second) : emptyText;
    block.GetServerVariable = GetServerVariable;
    block.WriteClient = WriteClient;
    block.ReadClient = ReadClient;
    block.ServerSupportFunction = ServerSupportFunction;
}

BOOL CopyVariable(const std::string& text, void* buffer, DWORD* size) {
    if (size == nullptr) {
        platform::LastErrorSet(kErrorInvalidParameter);
        return FALSE;
    }
    // A null buffer has no room, whatever size came with it.
    DWORD capacity = buffer != nullptr ? *size : 0;
    *size = static_cast<DWORD>(text.size() + 1);
    // The terminating NUL needs room too: "OFF" with a size of 3 fails and leaves 4 in *size, and
    // a second call with 4 copies all four bytes. A null buffer thus serves to ask for the size.
    if (text.size() >= capacity) {
        platform::LastErrorSet(platform::kErrorInsufficientBuffer);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return TRUE;
}

BOOL CopyHeaderValue(const HeaderList& headers, const std::string& name, void* buffer, DWORD* size) {
    auto header = headers.Find(name);
    // A missing header differs from an empty one, which succeeds with a size of 1.
    if (header == headers.end()) {
        platform::LastErrorSet(platform::kErrorNoData);
        return FALSE;
    }
    return CopyVariable(header->second, buffer, size);
}

BOOL WINAPI GetServerVariable(HCONN handle, LPSTR variableName, LPVOID buffer, LPDWORD size) {
    if (handle == nullptr || variableName == nullptr) {
        platform::LastErrorSet(platform::kErrorInvalidIndex);
        return FALSE;
    }
    HttpConnection& connection = ConnectionOf(handle);
    std::string_view name(variableName);
    auto is = [&](std::string_view candidate) { return EqualsIgnoringCase(name, candidate); };

    // Tested in this order; the first match answers.
    if (is("ALL_HTTP")) return CopyVariable(AllHttp(connection), buffer, size);
    if (is("ALL_RAW")) return CopyVariable(AllRaw(connection), buffer, size);
    if (is("AUTH_TYPE")) return CopyVariable(connection.remoteUser.empty() ? "" : "Basic", buffer, size);
    if (is("AUTH_USER")) return CopyVariable(connection.remoteUser, buffer, size);
    // This and CONTENT_TYPE give the header text as received. Without the header the call fails
    // with kErrorNoData, whereas the block shows a number or an empty text.
    if (is("CONTENT_LENGTH")) return CopyHeaderValue(connection.headers, "Content-Length", buffer, size);
    if (is("CONTENT_TYPE")) return CopyHeaderValue(connection.headers, "Content-Type", buffer, size);
    // The underscore in the prefix keeps HTTPS out of this branch, so it reaches its own test
    // below.
    if (StartsWithIgnoringCase(name, "HTTP_")) {
        return CopyHeaderValue(connection.headers, HeaderNameOf(name.substr(5)), buffer, size);
    }
    if (is("HTTPS")) return CopyVariable("OFF", buffer, size);
    if (is("PATH_INFO")) return CopyVariable(connection.pathInfo, buffer, size);
    if (is("PATH_TRANSLATED")) return CopyVariable(connection.pathTranslated, buffer, size);
    if (is("QUERY_STRING")) return CopyVariable(connection.queryString, buffer, size);
    // Both names give the address; no host name is looked up.
    if (is("REMOTE_ADDR") || is("REMOTE_HOST")) {
        return CopyVariable(connection.ClientAddressText(), buffer, size);
    }
    if (is("REMOTE_USER")) return CopyVariable(connection.remoteUser, buffer, size);
    if (is("REQUEST_METHOD")) return CopyVariable(connection.method, buffer, size);
    if (is("SCRIPT_NAME")) return CopyVariable(connection.scriptName, buffer, size);
    if (is("SERVER_NAME")) return CopyVariable(GetServerAddress(connection).name, buffer, size);
    if (is("SERVER_ADDR")) return CopyVariable(GetServerAddress(connection).address, buffer, size);
    if (is("SERVER_PORT")) return CopyVariable(GetServerAddress(connection).port, buffer, size);
    if (is("SERVER_PORT_SECURE")) return CopyVariable("0", buffer, size);
    if (is("SERVER_PROTOCOL")) return CopyVariable("HTTP/1.0", buffer, size);
    if (is("SERVER_SOFTWARE")) return CopyVariable(kServerSoftware, buffer, size);
    if (is("URL")) return CopyVariable(connection.url, buffer, size);
    platform::LastErrorSet(platform::kErrorInvalidIndex);
    return FALSE;
}

BOOL WINAPI WriteClient(HCONN handle, LPVOID data, LPDWORD bytes, DWORD) {
    if (handle == nullptr || bytes == nullptr) return FALSE;
    int sent = ConnectionOf(handle).SendAll(static_cast<const char*>(data), static_cast<int>(*bytes));
    // Only a negative result is a failure; a result of 0 succeeds with *bytes set to 0.
    if (sent < 0) {
        *bytes = 0;
        return FALSE;
    }
    *bytes = static_cast<DWORD>(sent);
    return TRUE;
}

BOOL WINAPI ReadClient(HCONN handle, LPVOID buffer, LPDWORD size) {
    if (handle == nullptr || size == nullptr) return FALSE;
    HttpConnection& connection = ConnectionOf(handle);
    char* destination = static_cast<char*>(buffer);
    DWORD remaining = buffer != nullptr ? *size : 0;
    DWORD got = 0;
    // Goes on until the whole amount asked for has arrived or Receive gives nothing more, so one
    // call may span several receives.
    while (remaining > 0) {
        // Receive takes an int: a request of 0xC0000000 bytes would turn negative in the cast, so
        // it is split into pieces of at most 0x40000000.
        int piece = static_cast<int>(std::min<DWORD>(remaining, 0x40000000));
        int received = connection.Receive(destination + got, piece);
        if (received <= 0) break;
        got += static_cast<DWORD>(received);
        remaining -= static_cast<DWORD>(received);
    }
    *size = got;
    // Bytes that came before an end or error still count as success. FALSE means that none came,
    // which includes a request for 0 bytes and a null buffer.
    return got > 0 ? TRUE : FALSE;
}

BOOL WINAPI ServerSupportFunction(HCONN handle, DWORD request, LPVOID buffer, LPDWORD, LPDWORD dataType) {
    if (handle == nullptr) return FALSE;
    HttpConnection& connection = ConnectionOf(handle);
    switch (request) {
        case HSE_REQ_SEND_RESPONSE_HEADER: {
            const char* status = buffer != nullptr ? static_cast<const char*>(buffer) : "200 OK";
            // For this request the data type pointer carries the header text, hence the cast. Both
            // texts must end in NUL, since no length comes with them.
            const char* header = dataType != nullptr ? reinterpret_cast<const char*>(dataType) : "";
            return SendHead(connection, status, header);
        }
        case HSE_REQ_SEND_RESPONSE_HEADER_EX: {
            if (buffer == nullptr) return FALSE;
            const auto* info = static_cast<const HSE_SEND_HEADER_EX_INFO*>(buffer);
            // Here the lengths come with the texts, so neither needs a terminating NUL.
            std::string status = (info->pszStatus != nullptr) ? std::string(info->pszStatus, info->cchStatus) : "";
            std::string header = (info->pszHeader != nullptr) ? std::string(info->pszHeader, info->cchHeader) : "";
            return SendHead(connection, status, header);
        }
        default:
            // Redirects, URL mapping, session and asynchronous requests are
            // not served; the last error is left as it was.
            return FALSE;
    }
}
