#pragma once
// errno values of the socket calls in Winsock numbering, which is what the
// server's logs and error handling speak.

namespace platform {

// The Winsock code of a socket call's errno. EAGAIN on a socket in blocking
// mode can only come from SO_RCVTIMEO/SO_SNDTIMEO and becomes kSocketTimedOut;
// on a non-blocking socket it is kSocketWouldBlock. An errno without a Winsock
// counterpart is kept as it is, so its text still comes from strerror.
int WinsockErrorFromErrno(int error, bool blockingSocket);

// True for the codes of the Winsock range (10000 .. 11999).
bool IsWinsockError(int code);

}  // namespace platform
