#pragma once
// The extension control block of one request and the four server callbacks
// an extension talks back through. The callbacks run on the worker thread
// that is inside HttpExtensionProc, act on the connection the block's ConnID
// designates, never throw, and report through their BOOL result and the
// thread's last error.
#include <string>

#include "sdk/httpext.h"

class HeaderList;
class HttpConnection;

// The block for one call: version 5.0, status 200, the request's texts (the
// connection's own strings, valid while it lives), the body bytes already
// buffered, and the callbacks below.
void FillControlBlock(EXTENSION_CONTROL_BLOCK& block, HttpConnection& connection);

// Hands a text to the extension: *size becomes its length + 1; FALSE with
// platform::kErrorInsufficientBuffer (buffer untouched) unless *size exceeded the length.
BOOL CopyVariable(const std::string& text, void* buffer, DWORD* size);
// CopyVariable of the first header of that name; FALSE with platform::kErrorNoData
// (size unchanged) when there is none.
BOOL CopyHeaderValue(const HeaderList& headers, const std::string& name, void* buffer, DWORD* size);

BOOL WINAPI GetServerVariable(HCONN connection, LPSTR name, LPVOID buffer, LPDWORD size);
BOOL WINAPI WriteClient(HCONN connection, LPVOID data, LPDWORD bytes, DWORD reserved);
BOOL WINAPI ReadClient(HCONN connection, LPVOID buffer, LPDWORD size);
BOOL WINAPI ServerSupportFunction(HCONN connection, DWORD request, LPVOID buffer, LPDWORD size,
                                  LPDWORD dataType);
