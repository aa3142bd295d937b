// The hidden top-level window of the class "Korvane" and its thread's
// message queue. Top-level, not a message-only window: only a top-level
// window is told of the end of the session. Listening sockets post their
// accept notifications to it through WSAAsyncSelect, whose FD_ACCEPT comes
// again only after the next accept call, so each notification matches one
// accept. The window's own timers and the back-off after an accept that
// found no socket or memory are handled here; posted messages that are the
// server's come out of QueueGet, everything else is dispatched.
#include "platform/message_queue.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "platform/socket.h"
#include "platform/win32/queue_window.h"
#include "platform/win32/wide_text.h"

namespace platform {

static_assert(kMessageDestroy == WM_DESTROY && kMessageClose == WM_CLOSE && kMessageQuit == WM_QUIT &&
              kMessageEndSession == WM_ENDSESSION && kMessageTimer == WM_TIMER && kMessageUser == WM_USER);
static_assert(kEndSessionLogoff == static_cast<intptr_t>(ENDSESSION_LOGOFF));
static_assert(kAcceptEvent == FD_ACCEPT);

namespace {

constexpr wchar_t kClassName[] = L"Korvane";
// Registered messages (from 0xC000) are the system's and other programs';
// the server's own are below them.
constexpr UINT kFirstRegisteredMessage = 0xC000;
// The back-off's timer, an id the server never uses (QueueSetTimer refuses it).
constexpr UINT_PTR kBackOffTimer = ~UINT_PTR{0};
// How long a closed console waits for the server to stop; the system ends
// the process some seconds after the close anyway.
constexpr DWORD kConsoleCloseWaitMs = 4500;

struct Queue {
    std::atomic<HWND> window{nullptr};
    std::atomic<MessageHandler> handler{nullptr};
    UINT backOffMessage = 0;  // a worker asks the window's thread to start the back-off timer
    std::atomic<bool> quit{false};
    std::atomic<int> quitCode{0};
    std::atomic<bool> serviceMode{false};
    HANDLE quitPosted = nullptr;  // what a closed console waits for

    // Everything below, for the window's thread and the accepting workers.
    std::shared_mutex lock;
    struct Watch {
        uint32_t message = 0;
        unsigned backOffMs = 0;
    };
    std::map<SocketHandle, Watch> watches;
    std::set<uint32_t> watchMessages;          // every number a watch ever used
    std::set<SocketHandle> deferred;           // listeners the back-off re-registers
    bool backOffArmed = false;
    unsigned backOffMs = 0;  // of the listener whose shortage armed the timer
    std::set<uintptr_t> killedTimers;  // a WM_TIMER of these that is still queued is dropped
};

Queue queue;

HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const MessageHandler handler = queue.handler.load();
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The process may be ended as soon as this returns: the server
        // stops inside the call.
        if (handler != nullptr) {
            handler(kMessageEndSession, wParam, lParam);
            return 0;
        }
        break;
    case WM_CLOSE:
        // Sent rather than posted. Never the default handling, which
        // would destroy the window under the server.
        if (handler != nullptr) {
            handler(kMessageClose, 0, 0);
            return 0;
        }
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool NoWindow() {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

// The messages QueueGet hands out rather than dispatches, besides the
// window's timers.
bool IsServerMessage(UINT message) {
    return message == WM_CLOSE || message == WM_DESTROY || message == WM_ENDSESSION ||
           (message >= WM_USER && message < kFirstRegisteredMessage);
}

bool IsKilledTimer(uintptr_t id) {
    std::shared_lock<std::shared_mutex> guard(queue.lock);
    return queue.killedTimers.count(id) != 0;
}

// An accept notification that must not come out: its listener was closed
// or unwatched after it was posted (the handle may be another socket's by
// now), or it waits out a back-off and got in before the registration ended.
bool IsStaleNotification(const MSG& msg) {
    std::shared_lock<std::shared_mutex> guard(queue.lock);
    if (queue.watchMessages.count(msg.message) == 0) return false;
    const SocketHandle s = static_cast<SocketHandle>(msg.wParam);
    auto watch = queue.watches.find(s);
    return watch == queue.watches.end() || watch->second.message != msg.message || queue.deferred.count(s) != 0;
}

// Registers every listener that waits out a back-off again; a new
// registration posts at once for a connection that is pending.
void EndBackOff(HWND window) {
    ::KillTimer(window, kBackOffTimer);
    std::unique_lock<std::shared_mutex> guard(queue.lock);
    for (SocketHandle s : queue.deferred) ::WSAAsyncSelect(s, window, queue.watches[s].message, FD_ACCEPT);
    queue.deferred.clear();
    queue.backOffArmed = false;
}

void StartBackOffTimer(HWND window) {
    unsigned ms = 0;
    {
        std::shared_lock<std::shared_mutex> guard(queue.lock);
        ms = queue.backOffMs;
    }
    // No timer: no pause rather than no notification.
    if (::SetTimer(window, kBackOffTimer, ms, nullptr) == 0) EndBackOff(window);
}

// After an accept that found no socket or memory, on the accepting thread:
// the listener is silenced, and the window's thread starts the timer that
// registers it again (a timer belongs to the window's thread).
void HoldBack(SocketHandle listener) {
    HWND window = queue.window.load();
    if (window == nullptr) return;
    std::unique_lock<std::shared_mutex> guard(queue.lock);
    if (queue.watches.count(listener) == 0) return;
    ::WSAAsyncSelect(listener, window, 0, 0);  // the listener stays non-blocking
    queue.deferred.insert(listener);
    if (!queue.backOffArmed) {
        queue.backOffArmed = true;
        queue.backOffMs = queue.watches[listener].backOffMs;
        ::PostMessageW(window, queue.backOffMessage, 0, 0);
    }
}

void Forget(SocketHandle s) {
    {
        std::shared_lock<std::shared_mutex> guard(queue.lock);
        if (queue.watches.count(s) == 0) return;  // every connection's close passes here
    }
    std::unique_lock<std::shared_mutex> guard(queue.lock);
    queue.watches.erase(s);
    queue.deferred.erase(s);
}

BOOL WINAPI ConsoleStop(DWORD event) {
    HWND window = queue.window.load();
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (window == nullptr) return FALSE;
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        if (window == nullptr || queue.serviceMode.load()) return FALSE;
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        // Returning lets the system end the process: first the stop.
        ::WaitForSingleObject(queue.quitPosted, kConsoleCloseWaitMs);
        return TRUE;
    }
    // A log-off or shutdown reaches the window as WM_ENDSESSION.
    return FALSE;
}

}  // namespace

bool QueueCreate(const std::string& title, MessageHandler handler) {
    if (queue.window.load() != nullptr) return true;
    if (queue.quitPosted == nullptr) {
        queue.quitPosted = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (queue.quitPosted == nullptr) return false;
    }
    queue.backOffMessage = ::RegisterWindowMessageW(L"Korvane accept back-off");
    if (queue.backOffMessage == 0) return false;
    ::ResetEvent(queue.quitPosted);
    queue.quit.store(false);
    queue.handler.store(handler);

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = Instance();
    // The system's icon and arrow; the ids are integer resources either way.
    windowClass.hIcon = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = kClassName;
    // A class left from an earlier queue of this process serves as well;
    // any other failure shows in the window's creation.
    ::RegisterClassW(&windowClass);
    HWND window = ::CreateWindowExW(0, kClassName, WideTextOf(title).c_str(),
                                    WS_MINIMIZE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0, nullptr,
                                    nullptr, Instance(), nullptr);
    if (window == nullptr) {
        const DWORD error = ::GetLastError();
        queue.handler.store(nullptr);
        ::SetLastError(error);
        return false;
    }
    queue.window.store(window);
    // Accepts re-enable the notification themselves; the queue only needs
    // to hear of a shortage and of a listener's close.
    SetSocketObservers(nullptr, Forget, HoldBack);
    return true;
}

void QueueDestroy() {
    HWND window = queue.window.exchange(nullptr);
    if (window == nullptr) return;
    SetSocketObservers(nullptr, nullptr);
    queue.handler.store(nullptr);
    ::KillTimer(window, kBackOffTimer);
    // What is still queued for the window would otherwise reach a later one.
    MSG msg;
    while (::PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
    }
    ::DestroyWindow(window);
    ::UnregisterClassW(kClassName, Instance());
    std::unique_lock<std::shared_mutex> guard(queue.lock);
    queue.watches.clear();
    queue.watchMessages.clear();
    queue.deferred.clear();
    queue.backOffArmed = false;
    queue.killedTimers.clear();
}

bool QueuePost(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    HWND window = queue.window.load();
    if (window == nullptr) return NoWindow();
    return ::PostMessageW(window, message, wParam, lParam) != FALSE;
}

void QueuePostQuit(int exitCode) {
    HWND window = queue.window.load();
    if (window == nullptr) return;
    // Windows hands out WM_QUIT only once the queue is empty; the server
    // wants it before what is still queued, so QueueGet looks at the flag
    // first, and a posted WM_NULL wakes it from any thread.
    queue.quitCode.store(exitCode);
    queue.quit.store(true);
    ::SetEvent(queue.quitPosted);
    ::PostMessageW(window, WM_NULL, 0, 0);
}

int QueueGet(Message* message) {
    HWND window = queue.window.load();
    if (window == nullptr || message == nullptr) {
        NoWindow();
        return -1;
    }
    for (;;) {
        if (queue.quit.load()) {
            *message = {kMessageQuit, static_cast<uintptr_t>(queue.quitCode.load()), 0};
            return 0;
        }
        MSG msg;
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1) return -1;
        if (got == 0) {  // a WM_QUIT of someone else's: the loop ends all the same
            queue.quitCode.store(static_cast<int>(msg.wParam));
            queue.quit.store(true);
            continue;
        }
        const bool forWindow = msg.hwnd == window;
        if (forWindow && msg.message == queue.backOffMessage) {
            StartBackOffTimer(window);
            continue;
        }
        if (forWindow && msg.message == WM_TIMER) {
            if (msg.wParam == kBackOffTimer) {
                EndBackOff(window);
                continue;
            }
            if (IsKilledTimer(msg.wParam)) continue;
            *message = {msg.message, msg.wParam, msg.lParam};
            return 1;
        }
        // Thread messages (no window) are the server's too; a thread timer is not.
        if ((forWindow || msg.hwnd == nullptr) && IsServerMessage(msg.message)) {
            if (IsStaleNotification(msg)) continue;
            *message = {msg.message, msg.wParam, msg.lParam};
            return 1;
        }
        // Everything else gets its default handling; sent messages (the end
        // of the session) reach the window procedure inside GetMessageW.
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

bool QueueSetTimer(uintptr_t id, unsigned intervalMs) {
    HWND window = queue.window.load();
    if (window == nullptr) return NoWindow();
    if (id == kBackOffTimer) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    {
        std::unique_lock<std::shared_mutex> guard(queue.lock);
        queue.killedTimers.erase(id);
    }
    // Setting an id again restarts it; at most one WM_TIMER of an id waits,
    // as the window manager does itself. A timer belongs to the window's
    // thread: other threads are refused by the system.
    return ::SetTimer(window, id, intervalMs, nullptr) != 0;
}

bool QueueKillTimer(uintptr_t id) {
    HWND window = queue.window.load();
    if (window == nullptr) return NoWindow();
    if (!::KillTimer(window, id)) return false;
    std::unique_lock<std::shared_mutex> guard(queue.lock);
    queue.killedTimers.insert(id);
    return true;
}

bool QueueWatchAccept(SocketHandle listener, uint32_t message, unsigned backOffMs) {
    HWND window = queue.window.load();
    if (window == nullptr) return NoWindow();
    {
        // Known before the registration, whose first notification may be
        // posted at once.
        std::unique_lock<std::shared_mutex> guard(queue.lock);
        queue.watches[listener] = Queue::Watch{message, backOffMs};
        queue.watchMessages.insert(message);
        queue.deferred.erase(listener);
    }
    // Also makes the listener non-blocking, and the sockets accepted from it.
    if (::WSAAsyncSelect(listener, window, message, FD_ACCEPT) == 0) return true;
    const int error = ::WSAGetLastError();
    Forget(listener);
    ::WSASetLastError(error);
    return false;
}

// One notification of a listener is out at a time here: there is never
// another on its way to wait for.
bool QueueDeferAccept(SocketHandle) { return false; }

void QueueUnwatch(SocketHandle s) {
    HWND window = queue.window.load();
    if (window == nullptr) return;
    Forget(s);
    const int error = ::WSAGetLastError();
    ::WSAAsyncSelect(s, window, 0, 0);
    ::WSASetLastError(error);
}

void QueueUnwatchAccepted(SocketHandle s) {
    if (HWND window = queue.window.load()) ::WSAAsyncSelect(s, window, 0, 0);
}

bool QueueTakeStopRequests(bool serviceMode) {
    if (queue.window.load() == nullptr) return NoWindow();
    queue.serviceMode.store(serviceMode);
    static std::atomic<bool> installed{false};
    // Ctrl+C was ignored until now (StopRequestsHold); the handler takes it.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    if (!installed.exchange(true) && !::SetConsoleCtrlHandler(ConsoleStop, TRUE)) {
        installed.store(false);
        return false;
    }
    return true;
}

}  // namespace platform
