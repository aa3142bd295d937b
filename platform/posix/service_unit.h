#pragma once
// How the POSIX twin of service.h keeps services: a service is a unit file
// "<escaped name>.service" in the unit directory (KORVANE_UNIT_DIR, else
// /etc/systemd/system) with Type=notify, the bare executable path as its
// command and no install section (demand start); when KORVANE_REGISTRY is
// set, the unit passes its absolute path on, so the service reads the hive
// it was installed from. Installing and removing a unit reloads the
// manager's units. The manager program is KORVANE_SYSTEMCTL, else
// "systemctl", started with an argument vector, never through a shell.
//
// The process was started by the manager exactly when NOTIFY_SOCKET is set;
// otherwise ServiceDispatcherRun fails with kErrorServiceControllerConnect.
// The manager's stop control is SIGTERM (which must be blocked in every
// thread, see StopRequestsHold). Status reports go to NOTIFY_SOCKET:
// RUNNING as READY=1, STOP_PENDING and STOPPED as STOPPING=1, a failure's
// exit code as ERRNO=, each with STATUS=.
#include <string>

namespace platform {

// The unit file name of a service: the name escaped as the service manager
// requires ("/" becomes "-", other characters outside [A-Za-z0-9:_.] and a
// leading "." become \xHH), then ".service".
std::string ServiceUnitName(const std::string& serviceName);
// The unit directory in use.
std::string ServiceUnitDirectory();

}  // namespace platform
