#pragma once
// Blocking TCP sockets over IPv4 behind the calls the server needs (BSD
// sockets on POSIX, Winsock on Windows). Every failure returns
// kInvalidSocket, -1 or false and stores the Winsock error code in the
// thread's last error (a receive time-out is kSocketTimedOut, 10060). No
// socket reaches a program the server starts (POSIX: close-on-exec;
// Windows: not inheritable), and a send to a connection the peer has closed
// fails with an error code, never with a signal (POSIX: MSG_NOSIGNAL).
#include <cstdint>
#include <string>

#include "platform/handles.h"

namespace platform {

// Starts and stops the system's socket layer: Winsock 2.2 on Windows,
// nothing on POSIX. SocketsStart returns 0, or the system's error code.
int SocketsStart();
void SocketsStop();

SocketHandle SocketCreateTcp();
// SO_REUSEADDR with the integer 1.
void SocketSetReuseAddress(SocketHandle s);
// address and port as the socket address holds them: address in network
// byte order, port in host order.
bool SocketBind(SocketHandle s, uint32_t address, uint16_t port);
bool SocketListen(SocketHandle s);
// Accepts one connection; peerAddress (network order) may be null. When the
// listener is watched by the message queue, accept re-arms the watch, so
// each accept notification matches one accept.
SocketHandle SocketAccept(SocketHandle listener, uint32_t* peerAddress);
// As SocketAccept, but the connection comes out in blocking mode whatever
// the listener's mode: one call instead of an accept and two mode changes.
SocketHandle SocketAcceptBlocking(SocketHandle listener, uint32_t* peerAddress);
// One recv: bytes received, 0 when the peer closed, -1 on error.
int SocketReceive(SocketHandle s, void* data, int size);
// One send: bytes accepted, -1 on error.
int SocketSend(SocketHandle s, const void* data, int size);
// One send that never waits: what fits at once, or -1; on a blocking socket
// "nothing fits" is reported as kSocketTimedOut, as a send that waited in vain.
int SocketTrySend(SocketHandle s, const void* data, int size);
// As SocketTrySend, for bytes that more data or the half-close follows at
// once: the system may hold them back and send them together (MSG_MORE).
int SocketTrySendMore(SocketHandle s, const void* data, int size);
// Sends count bytes of the open file fd from offset without copying through
// user space; returns bytes sent (possibly fewer), or -1 on error. It may
// wait for room as a blocking send does, within the send time-out. When the
// system cannot send this file so (or not at all) the call fails with
// kSocketInvalidArgument or kErrorNotSupported before it sends anything, and
// the caller copies the file instead.
long SocketSendFile(SocketHandle s, FileHandle file, int64_t offset, long count);
// Waits until a send on s can take data (or would report an error) for at
// most timeoutMs (negative: no limit); false on time-out (kSocketTimedOut) or
// failure.
bool SocketWaitWritable(SocketHandle s, int timeoutMs);
bool SocketSetBlocking(SocketHandle s, bool blocking);
void SocketSetTimeouts(SocketHandle s, int receiveMs, int sendMs);
// One of the two time-outs alone.
void SocketSetReceiveTimeout(SocketHandle s, int ms);
void SocketSetSendTimeout(SocketHandle s, int ms);
void SocketShutdownSend(SocketHandle s);
// Both directions: a receive or send waiting on the socket returns at once.
void SocketShutdownBoth(SocketHandle s);
void SocketClose(SocketHandle s);
// Lets the message queue re-arm an accept watch after every accept on a
// listener and drop a watch when its socket is closed. An accept that
// failed for want of descriptors or memory calls afterShortage instead of
// afterAccept, when there is one, so the watch can wait a moment.
using SocketObserver = void (*)(SocketHandle);
void SetSocketObservers(SocketObserver afterAccept, SocketObserver beforeClose,
                        SocketObserver afterShortage = nullptr);
// Local address (network order) and port (host order) of a socket.
bool SocketLocalAddress(SocketHandle s, uint32_t* address, uint16_t* port);

// Dotted-decimal text of an address in network byte order (inet_ntoa).
std::string FormatIPv4(uint32_t address);
// inet_addr: a dotted IPv4 address in network order; INADDR_NONE
// (0xFFFFFFFF) for text that is not one.
uint32_t ParseIPv4(const char* text);

constexpr uint32_t kLoopbackAddress = 0x0100007F;  // 127.0.0.1, network order
constexpr uint32_t kAddressNone = 0xFFFFFFFF;

}  // namespace platform
