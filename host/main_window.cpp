#include "host/main_window.h"

#include "config/instance.h"
#include "config/server_settings.h"
#include "host/startup.h"
#include "log/event_log.h"
#include "log/log.h"
#include "net/listener_set.h"
#include "net/worker_pool.h"
#include "platform/message_queue.h"

std::atomic<bool> runningAsService{false};

namespace {

// A log-off and a close can both ask for the teardown; it runs once.
bool tornDown = false;

void Teardown() {
    if (tornDown) return;
    tornDown = true;
    platform::QueueKillTimer(kMaintenanceTimerId);
    LogMessage(eventLog, 2, kMsgShutdownNotice);
    StopServer();
    platform::QueuePostQuit(0);
}

}  // namespace

bool CreateMainWindow() {
    return platform::QueueCreate(InstanceName, MainWndProc) &&
           platform::QueueTakeStopRequests(runningAsService.load());
}

void RunMessageLoop() {
    platform::Message message;
    while (platform::QueueGet(&message) > 0) MainWndProc(message.message, message.wParam, message.lParam);
}

intptr_t MainWndProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case platform::kMessageEndSession:
        if (wParam == 0) return 0;
        if (runningAsService.load() && (lParam & platform::kEndSessionLogoff) != 0) return 0;
        Teardown();
        return 0;
    case platform::kMessageClose:  // closing the window destroys it
    case platform::kMessageDestroy:
        Teardown();
        return 0;
    case platform::kMessageTimer:
        if (eventLog != nullptr) eventLog->Maintain();
        serverSettings.RollAccessLog();
        return 0;
    case WM_SOCKET_NOTIFY:
        // The error half of the event word is not looked at: such a
        // notification is still dispatched.
        if ((lParam & 0xFFFF) == platform::kAcceptEvent && workerPool != nullptr) {
            platform::SocketHandle listener = static_cast<platform::SocketHandle>(wParam);
            // With every worker busy, a connection that came earlier may
            // still wait for the accept of a worker it was handed to: the
            // refusal waits for those, so it reaches the latest client.
            if (!workerPool->Dispatch(listener) && !platform::QueueDeferAccept(listener)) SendServerBusy(listener);
        }
        return 0;
    }
    return 0;
}
