#pragma once
// The main thread's event queue with window-message semantics: PostMessage
// from any thread, a blocking GetMessage, SetTimer/KillTimer, accept
// notifications from listening sockets and the mapped process signals.
#include <cstdint>

#include "platform/handles.h"

namespace platform {

constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ENDSESSION = 0x0016;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;
constexpr intptr_t ENDSESSION_LOGOFF = static_cast<intptr_t>(0x80000000u);
constexpr intptr_t FD_ACCEPT = 8;

struct Message {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// Creates the queue for the calling (main) thread; false on failure.
bool CreateMessageQueue();
void DestroyMessageQueue();
// Thread-safe; false when there is no queue.
bool PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
void PostQuitMessage(int exitCode);
// Blocks for the next message: > 0 for a message, 0 for WM_QUIT, -1 on error.
int GetMessage(Message* message);
// A periodic WM_TIMER with wParam = id; false with the last error set on failure.
bool SetTimer(uintptr_t id, unsigned intervalMs);
bool KillTimer(uintptr_t id);
// WSAAsyncSelect(FD_ACCEPT): posts message with wParam = listener and
// lParam = FD_ACCEPT once per pending connection; the watch is re-armed only
// when accept is called on the listener, and a moment (250 ms) after an
// accept that failed for want of descriptors or memory, so a connection
// that cannot be taken waits instead of being offered again in a tight
// loop. Makes the listener non-blocking.
bool WatchAccept(SocketHandle listener, uint32_t message);
// Ends a watch (also done when the socket is closed through SocketClose).
void UnwatchSocket(SocketHandle s);
// SIGINT and SIGTERM post WM_CLOSE (in service mode SIGTERM is the service
// manager's stop control instead, see service.h); SIGHUP posts WM_ENDSESSION
// with wParam TRUE and lParam ENDSESSION_LOGOFF; SIGPIPE is ignored.
bool MapProcessSignals(bool serviceMode);

}  // namespace platform
