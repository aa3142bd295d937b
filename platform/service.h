#pragma once
// The service control manager: installing, starting and removing the
// server's service, and the dispatcher that runs it when the manager
// started the process. On Windows it is the system's service control
// manager; on POSIX the system's service manager, as platform/posix/
// service_unit.h describes. Every failure returns false (or 0) and keeps
// the error code in the thread's last error.
#include <cstdint>
#include <string>

namespace platform {

// Service type, controls, control codes and states, numbered as the
// service control manager numbers them.
constexpr uint32_t kServiceOwnProcess = 0x10;
constexpr uint32_t kServiceAcceptStop = 1;
constexpr uint32_t kServiceControlStop = 1;

constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;

struct ServiceStatusRecord {
    uint32_t serviceType = 0;
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 0;
    uint32_t exitCode = 0;  // the failure's code when the service stopped on one
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

using ServiceMainFunction = void (*)(int argc, char** argv);
using ServiceControlHandler = void (*)(uint32_t control);
using ServiceStatusHandle = uintptr_t;  // 0 is no handle

// Whether the service manager can be used at all by this process (to
// install, start and remove services); no handle is kept.
bool ServiceManagerOpen();
// False with kErrorServiceDoesNotExist when there is no such service.
bool ServiceExists(const std::string& serviceName);
// Installs the service: its own process, started on demand, the bare
// executable path as its command (no arguments), named and displayed as
// serviceName. Never replaces an existing service.
bool ServiceCreate(const std::string& serviceName, const std::string& executablePath);
// Removes the service; false when there is none.
bool ServiceDelete(const std::string& serviceName);
// Asks the manager to start the service.
bool ServiceStart(const std::string& serviceName);

// Runs serviceMain on a new thread while the calling thread waits for the
// manager's stop control and hands it to the registered control handler as
// kServiceControlStop, until serviceMain returns; then true. Fails with
// kErrorServiceControllerConnect when the process was not started by the
// service manager.
bool ServiceDispatcherRun(const std::string& serviceName, ServiceMainFunction serviceMain);
// Only inside serviceMain of a running dispatcher, for its service name;
// 0 with kErrorServiceDoesNotExist otherwise. A stop control that came
// before is handed to the handler at once, on the calling thread.
ServiceStatusHandle ServiceHandlerRegister(const std::string& serviceName, ServiceControlHandler handler);
// Reports the status to the manager.
bool ServiceStatusReport(ServiceStatusHandle handle, const ServiceStatusRecord& status);

}  // namespace platform
