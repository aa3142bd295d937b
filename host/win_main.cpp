#include "host/win_main.h"

#include <cstdio>

#include "config/instance.h"
#include "config/registry_store.h"
#include "host/find_option.h"
#include "host/instance_choice.h"
#include "host/main_window.h"
#include "host/report_startup_error.h"
#include "host/service_main.h"
#include "host/startup.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/path.h"
#include "platform/process_info.h"
#include "platform/service.h"

namespace {

const char kUsage[] =
    "Usage: korvane [-u] [-p<instance>]\n"
    "Serves one web site over HTTP/1.0 with the settings of the instance's\n"
    "registry key (the hive file named by KORVANE_REGISTRY).\n"
    "\n"
    "  -p<instance>  the instance name: the rest of the command line, blanks\n"
    "                included (default: the executable's base name)\n"
    "  -u            with RunAsService set: remove the service and exit\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "\n"
    "With RunAsService 0 the server runs until SIGINT, SIGTERM or SIGHUP.\n"
    "With RunAsService 1, started by hand, it installs its service unit if\n"
    "missing and asks the service manager to start it.\n";

int RunAsServiceMode(const std::string& commandLine) {
    if (!platform::ServiceManagerOpen()) return platform::ExitCodeOfError(ReportStartupError());
    if (FindOption(commandLine.c_str(), "-u") != nullptr || FindOption(commandLine.c_str(), "/u") != nullptr) {
        platform::ServiceDelete(InstanceName);  // nothing is reported either way
        return 0;
    }
    if (!platform::ServiceExists(InstanceName)) {
        // The bare path: a service started by the manager takes its instance
        // from the executable's name.
        std::string executable = platform::ExecutablePath();
        if (executable.empty() || !platform::ServiceCreate(InstanceName, executable)) {
            return platform::ExitCodeOfError(ReportStartupError());
        }
    }
    if (platform::ServiceDispatcherRun(InstanceName, ServiceMain)) {
        return serviceFailed ? platform::ExitCodeOfError(static_cast<int>(ServiceStatus.exitCode)) : 0;
    }
    if (platform::LastError() == platform::kErrorServiceControllerConnect) {
        // Started by hand: ask the manager to start the service.
        if (platform::ServiceManagerOpen() && platform::ServiceStart(InstanceName)) return 0;
    }
    return platform::ExitCodeOfError(ReportStartupError());
}

int RunInBackground() {
    if (!CreateMainWindow()) return platform::ExitCodeOfError(ReportStartupError());
    if (StartServer() != 0) {
        ReportFailedStart();
        return platform::ExitCodeOfError(startupFailureCode);
    }
    RunMessageLoop();
    return 0;
}

}  // namespace

int WinMain(const std::string& commandLine) {
    // Before any thread exists, so that every thread inherits the mask and
    // the signals reach only the message queue and the service dispatcher.
    platform::StopRequestsHold();
    if (commandLine == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (commandLine == "--version") {
        std::printf("korvane %s\n", KORVANE_VERSION);
        return 0;
    }

    const std::string executable = platform::ExecutablePath();
    const std::string directory = platform::PathDirectory(executable);
    if (!directory.empty()) platform::CurrentDirectorySet(directory);

    SetInstanceName(ChooseInstanceName(commandLine, executable));
    runningAsService.store(GetRunAsService());
    // The platform is always of the NT family: no 9x service-process registration.
    if (runningAsService.load()) return RunAsServiceMode(commandLine);
    return RunInBackground();
}
