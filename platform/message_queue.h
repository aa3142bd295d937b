#pragma once
// The main thread's event queue with window-message semantics: messages
// posted from any thread, a blocking get on the main thread, periodic
// timers, accept notifications from listening sockets, and the system's
// requests to stop. On Windows it is the hidden top-level window of the
// class "Korvane", titled with the instance name, and its thread's message
// queue; on POSIX an event loop of the main thread.
#include <cstdint>
#include <string>

#include "platform/handles.h"

namespace platform {

// Message numbers, as the window manager numbers them.
constexpr uint32_t kMessageDestroy = 0x0002;
constexpr uint32_t kMessageClose = 0x0010;
constexpr uint32_t kMessageQuit = 0x0012;
constexpr uint32_t kMessageEndSession = 0x0016;
constexpr uint32_t kMessageTimer = 0x0113;
constexpr uint32_t kMessageUser = 0x0400;  // the first number of the server's own messages
// lParam of kMessageEndSession when the user logs off (else the system shuts down).
constexpr intptr_t kEndSessionLogoff = static_cast<intptr_t>(0x80000000u);
// The low word of an accept notification's lParam; the high word holds a
// pending socket error, if any.
constexpr intptr_t kAcceptEvent = 8;

struct Message {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// Receives the messages the system hands over at once instead of queueing
// them, on the main thread while it waits in QueueGet, and returns what the
// window procedure answers. On Windows that is the end of the session
// (kMessageEndSession): the process may end as soon as the handler
// returns, so the server stops inside the call. (Whether the session may
// end at all is answered with yes by the layer.) On POSIX every message is
// queued and the handler is never called.
using MessageHandler = intptr_t (*)(uint32_t message, uintptr_t wParam, intptr_t lParam);

// Creates the queue of the calling (main) thread: on Windows the hidden
// window, titled title. handler may be null: such messages then get the
// system's default handling. False with the last error set on failure.
bool QueueCreate(const std::string& title, MessageHandler handler);
void QueueDestroy();
// Thread-safe; false when there is no queue.
bool QueuePost(uint32_t message, uintptr_t wParam, intptr_t lParam);
// kMessageQuit comes next, before anything still queued.
void QueuePostQuit(int exitCode);
// Blocks for the next message: > 0 for a message, 0 for kMessageQuit, -1 on
// error. Called by the thread that created the queue (on POSIX by any one
// thread at a time).
int QueueGet(Message* message);
// A periodic kMessageTimer with wParam = id; setting an id again restarts
// it with the new interval. False with the last error set on failure.
bool QueueSetTimer(uintptr_t id, unsigned intervalMs);
bool QueueKillTimer(uintptr_t id);
// Posts message with wParam = listener and lParam = kAcceptEvent once per
// pending connection, on POSIX several at once when several wait (each
// notification stands for one accept call). A listener whose waiting
// connections all have their notification gets the next one only after an
// accept, or backOffMs after an accept that failed for want of descriptors
// or memory, so a connection that cannot be taken waits instead of being
// offered again in a tight loop. Makes the listener non-blocking (accepted
// sockets take that mode over; SocketAcceptBlocking does not).
bool QueueWatchAccept(SocketHandle listener, uint32_t message, unsigned backOffMs);
// For an accept notification of listener that its receiver cannot take
// now: while other notifications of the listener are on their way (POSIX),
// this one is withdrawn and true returned; the listener notifies again after
// their accepts, so the connections are taken in the order they came and
// the refusal reaches the one that came last. False when it is the only
// one on its way: the caller answers it (Windows: always false).
bool QueueDeferAccept(SocketHandle listener);
// Ends a watch (also done when the socket is closed through SocketClose).
void QueueUnwatch(SocketHandle s);
// From now on the system's requests to stop the process reach the queue:
// an interrupt or terminate request as kMessageClose (POSIX: SIGINT and
// SIGTERM; Windows: Ctrl+C, Ctrl+Break, a closed console), except the
// terminate request in service mode, which is the service manager's stop
// control there (service.h); the user's log-off as kMessageEndSession with
// wParam 1 and lParam kEndSessionLogoff (POSIX: SIGHUP, the terminal went
// away). On Windows a close of the window (WM_CLOSE, as taskkill sends it)
// arrives as kMessageClose and the end of the session through the handler
// in any case. Stop requests that came before wait for this call (see
// StopRequestsHold in process_info.h).
bool QueueTakeStopRequests(bool serviceMode);

}  // namespace platform
