#pragma once
// The thread's last-error code. Every platform call that fails stores its
// code here (Winsock numbering for sockets, the numbers of error_codes.h
// where the server acts on a code, the system's own code otherwise: an errno
// value on POSIX, a Win32 code on Windows), so the caller can log the number
// the server's messages expect. It is the code an extension reads with
// GetLastError on the same thread.
#include <string>

namespace platform {

int LastError();
void LastErrorSet(int code);

// The system's text for an error code (on POSIX a small table of our own
// for the Winsock codes and strerror for the rest).
std::string ErrorText(int code);

}  // namespace platform
