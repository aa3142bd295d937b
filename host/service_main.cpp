#include "host/service_main.h"

#include <atomic>

#include "config/instance.h"
#include "host/main_window.h"
#include "host/report_startup_error.h"
#include "host/startup.h"
#include "platform/last_error.h"
#include "platform/message_queue.h"

platform::ServiceStatusRecord ServiceStatus;
bool serviceFailed = false;

namespace {

// The handler runs on the dispatcher's thread while ServiceMain reports from
// the main thread; the state word is the only field both touch.
std::atomic<uint32_t> currentState{0};
// A stop can come before the main window exists to receive WM_CLOSE.
std::atomic<bool> stopRequested{false};
std::atomic<platform::ServiceStatusHandle> statusHandle{0};

void Report(uint32_t state) {
    currentState.store(state);
    platform::ServiceStatusRecord status = ServiceStatus;
    status.currentState = state;
    platform::ServiceStatusReport(statusHandle.load(), status);
}

void Failed(int code) {
    ServiceStatus.exitCode = static_cast<uint32_t>(code);
    serviceFailed = true;
}

}  // namespace

void ServiceMain(int, char**) {
    statusHandle.store(platform::ServiceHandlerRegister(InstanceName, ServiceCtrlHandler));
    if (statusHandle.load() == 0) {
        Failed(ReportStartupError());
        return;
    }
    runningAsService.store(true);
    ServiceStatus.serviceType = platform::kServiceOwnProcess;
    ServiceStatus.controlsAccepted = platform::kServiceAcceptStop;
    ServiceStatus.exitCode = 0;
    Report(platform::kServiceStartPending);

    if (!CreateMainWindow()) {
        Failed(ReportStartupError());
    } else if (StartServer() != 0) {
        Failed(platform::LastError());
        ReportFailedStart();
    } else {
        Report(platform::kServiceRunning);
        if (stopRequested.load()) platform::QueuePost(platform::kMessageClose, 0, 0);
        RunMessageLoop();
    }
    Report(platform::kServiceStopped);
}

void ServiceCtrlHandler(uint32_t control) {
    if (control == platform::kServiceControlStop) {
        stopRequested.store(true);
        currentState.store(platform::kServiceStopPending);
        platform::QueuePost(platform::kMessageClose, 0, 0);
    }
    // Built afresh: the main thread may be writing ServiceStatus right now.
    platform::ServiceStatusRecord status;
    status.serviceType = platform::kServiceOwnProcess;
    status.controlsAccepted = platform::kServiceAcceptStop;
    status.currentState = currentState.load();
    platform::ServiceStatusReport(statusHandle.load(), status);
}
