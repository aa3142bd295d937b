#pragma once
// The thread-local last-error code. Every platform call that fails stores
// its code here (Winsock numbering for sockets, errno values otherwise), so
// the caller can log the number the server's messages expect.
#include <string>

namespace platform {

int GetLastError();
void SetLastError(int code);

// The system's text for an error code: a small table for Winsock codes,
// strerror for the rest.
std::string ErrorText(int code);

}  // namespace platform
