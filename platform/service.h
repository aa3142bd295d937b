#pragma once
// The service control manager, provided by the system's service manager.
// A service is a unit file "<escaped name>.service" in the unit directory
// (KORVANE_UNIT_DIR, else /etc/systemd/system) with Type=notify, the bare
// executable path as its command and no install section (demand start);
// when KORVANE_REGISTRY is set, the unit passes its absolute path on, so the
// service reads the hive it was installed from.
// The manager program is KORVANE_SYSTEMCTL, else "systemctl", started with
// an argument vector, never through a shell. Every failure returns false
// and keeps the error code in the thread's last error.
#include <string>

#include <cstdint>

namespace platform {

constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr uint32_t SERVICE_ACCEPT_STOP = 1;
constexpr uint32_t SERVICE_CONTROL_STOP = 1;

constexpr uint32_t SERVICE_STOPPED = 1;
constexpr uint32_t SERVICE_START_PENDING = 2;
constexpr uint32_t SERVICE_STOP_PENDING = 3;
constexpr uint32_t SERVICE_RUNNING = 4;

struct ServiceStatusRecord {
    uint32_t dwServiceType = 0;
    uint32_t dwCurrentState = 0;
    uint32_t dwControlsAccepted = 0;
    uint32_t dwWin32ExitCode = 0;
    uint32_t dwServiceSpecificExitCode = 0;
    uint32_t dwCheckPoint = 0;
    uint32_t dwWaitHint = 0;
};

using ServiceMainFunction = void (*)(int argc, char** argv);
using ServiceControlHandler = void (*)(uint32_t control);
using ServiceStatusHandle = uintptr_t;  // 0 is no handle

// The unit file name of a service: the name escaped as the service manager
// requires ("/" becomes "-", other characters outside [A-Za-z0-9:_.] and a
// leading "." become \xHH), then ".service".
std::string ServiceUnitName(const std::string& serviceName);
// The unit directory in use.
std::string ServiceUnitDirectory();

// Whether the service manager can be used at all (the unit directory exists).
bool OpenServiceManager();
bool ServiceExists(const std::string& serviceName);
// Writes the unit (never replacing an existing one: false with EEXIST) and
// has the manager reload its units.
bool CreateServiceUnit(const std::string& serviceName, const std::string& executablePath);
// Removes the unit and has the manager reload; false when there is none.
bool DeleteServiceUnit(const std::string& serviceName);
// Asks the manager to start the service.
bool StartServiceUnit(const std::string& serviceName);

// Runs serviceMain on a new thread while the calling thread waits for the
// stop signal (SIGTERM, which must be blocked in every thread), handing it
// to the registered control handler as SERVICE_CONTROL_STOP, until
// serviceMain returns; then true. Fails with
// kErrorServiceControllerConnect when the process was not started
// by the service manager (NOTIFY_SOCKET unset).
bool StartServiceCtrlDispatcher(const std::string& serviceName, ServiceMainFunction serviceMain);
// Only inside serviceMain of a running dispatcher, for its service name;
// 0 with kErrorServiceDoesNotExist otherwise. A stop signal that came
// before is handed to the handler at once, on the calling thread.
ServiceStatusHandle RegisterServiceCtrlHandler(const std::string& serviceName, ServiceControlHandler handler);
// Reports the state to NOTIFY_SOCKET: RUNNING as READY=1, STOP_PENDING and
// STOPPED as STOPPING=1, a failure's exit code as ERRNO=, each with STATUS=.
bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatusRecord& status);

}  // namespace platform
