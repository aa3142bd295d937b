// The service control manager. Each call opens the manager and the service
// with only the rights it needs and closes both again; a failure keeps the
// manager's own error code (5 for a user who may not, 1060 for a missing
// service, 1073 for one that exists already).
#include "platform/service.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/error_codes.h"
#include "platform/win32/wide_text.h"

namespace platform {

static_assert(kServiceOwnProcess == SERVICE_WIN32_OWN_PROCESS);
static_assert(kServiceAcceptStop == SERVICE_ACCEPT_STOP);
static_assert(kServiceControlStop == SERVICE_CONTROL_STOP);
static_assert(kServiceStopped == SERVICE_STOPPED && kServiceStartPending == SERVICE_START_PENDING &&
              kServiceStopPending == SERVICE_STOP_PENDING && kServiceRunning == SERVICE_RUNNING);
static_assert(kErrorServiceDoesNotExist == ERROR_SERVICE_DOES_NOT_EXIST);
static_assert(kErrorServiceControllerConnect == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
static_assert(sizeof(ServiceStatusHandle) == sizeof(SERVICE_STATUS_HANDLE));

namespace {

// A handle of the manager or of a service, closed at the end of the scope
// without disturbing the error code a failed call left.
class ScopedService {
public:
    explicit ScopedService(SC_HANDLE handle) : handle(handle) {}
    ~ScopedService() {
        if (handle == nullptr) return;
        const DWORD error = ::GetLastError();
        ::CloseServiceHandle(handle);
        ::SetLastError(error);
    }
    ScopedService(const ScopedService&) = delete;
    ScopedService& operator=(const ScopedService&) = delete;
    SC_HANDLE get() const { return handle; }
    explicit operator bool() const { return handle != nullptr; }

private:
    SC_HANDLE handle;
};

bool WideName(const std::string& text, std::wstring& wide) {
    if (text.empty() || text.find('\0') != std::string::npos) {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return WideFromUtf8(text, wide);
}

// Opens the service with the rights given, through a manager opened for
// connecting only; a null handle with the manager's error otherwise.
template <typename Use>
bool WithService(const std::string& serviceName, DWORD rights, Use use) {
    std::wstring name;
    if (!WideName(serviceName, name)) return false;
    ScopedService manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return false;
    ScopedService service(::OpenServiceW(manager.get(), name.c_str(), rights));
    if (!service) return false;
    return use(service.get());
}

// The service's command: the executable's path alone. A path with a blank
// is quoted, or the manager would try each prefix that ends at a blank as
// a program of its own ("C:\Program.exe" for "C:\Program Files\...").
std::wstring ServiceCommand(const std::wstring& path) {
    if (path.find_first_of(L" \t") == std::wstring::npos) return path;
    return L"\"" + path + L"\"";
}

// The one service this process runs, while the dispatcher runs it.
struct Dispatcher {
    std::mutex lock;
    bool active = false;
    std::string name;
    std::wstring wideName;
    ServiceMainFunction main = nullptr;
    HANDLE mainEnded = nullptr;
    std::atomic<bool> mainEntered{false};
    std::atomic<ServiceControlHandler> handler{nullptr};
};

Dispatcher dispatcher;

void WINAPI ControlEntry(DWORD control) {
    if (ServiceControlHandler handler = dispatcher.handler.load()) handler(control);
}

void WINAPI ServiceMainEntry(DWORD argc, LPWSTR* argv) {
    dispatcher.mainEntered.store(true);
    std::vector<std::string> arguments;
    for (DWORD i = 0; i < argc; ++i) arguments.push_back(Utf8TextOf(argv[i] != nullptr ? argv[i] : L""));
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    dispatcher.main(static_cast<int>(arguments.size()), pointers.data());
    ::SetEvent(dispatcher.mainEnded);
}

}  // namespace

bool ServiceManagerOpen() {
    ScopedService manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    return static_cast<bool>(manager);
}

bool ServiceExists(const std::string& serviceName) {
    return WithService(serviceName, SERVICE_QUERY_CONFIG, [](SC_HANDLE) { return true; });
}

bool ServiceCreate(const std::string& serviceName, const std::string& executablePath) {
    std::wstring name, path;
    if (!WideName(serviceName, name) || !WideName(executablePath, path)) return false;
    ScopedService manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) return false;
    const std::wstring command = ServiceCommand(path);
    // No group, tag, dependencies, account or password: the local system
    // account. An existing service fails the call (1073) and stays as it is.
    ScopedService service(::CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                           command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    return static_cast<bool>(service);
}

bool ServiceDelete(const std::string& serviceName) {
    return WithService(serviceName, DELETE, [](SC_HANDLE service) { return ::DeleteService(service) != FALSE; });
}

bool ServiceStart(const std::string& serviceName) {
    return WithService(serviceName, SERVICE_START,
                       [](SC_HANDLE service) { return ::StartServiceW(service, 0, nullptr) != FALSE; });
}

bool ServiceDispatcherRun(const std::string& serviceName, ServiceMainFunction serviceMain) {
    std::wstring name;
    if (!WideName(serviceName, name)) return false;
    {
        std::lock_guard<std::mutex> guard(dispatcher.lock);
        if (dispatcher.active) {
            ::SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return false;
        }
        HANDLE ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (ended == nullptr) return false;
        dispatcher.active = true;
        dispatcher.name = serviceName;
        dispatcher.wideName = name;
        dispatcher.main = serviceMain;
        dispatcher.mainEnded = ended;
        dispatcher.mainEntered.store(false);
        dispatcher.handler.store(nullptr);
    }
    SERVICE_TABLE_ENTRYW table[] = {{dispatcher.wideName.data(), ServiceMainEntry}, {nullptr, nullptr}};
    const BOOL ran = ::StartServiceCtrlDispatcherW(table);
    const DWORD error = ::GetLastError();
    // The dispatcher returns once the service has reported that it stopped,
    // which may be before serviceMain has returned: the process must not end
    // under it (nor before the manager has that last report).
    if (ran && dispatcher.mainEntered.load()) ::WaitForSingleObject(dispatcher.mainEnded, INFINITE);
    {
        std::lock_guard<std::mutex> guard(dispatcher.lock);
        ::CloseHandle(dispatcher.mainEnded);
        dispatcher.mainEnded = nullptr;
        dispatcher.handler.store(nullptr);
        dispatcher.active = false;
    }
    if (!ran) ::SetLastError(error);
    return ran != FALSE;
}

ServiceStatusHandle ServiceHandlerRegister(const std::string& serviceName, ServiceControlHandler handler) {
    std::wstring name;
    {
        std::lock_guard<std::mutex> guard(dispatcher.lock);
        // The manager does not check the name of a service in a process of
        // its own; the contract does.
        if (!dispatcher.active || !dispatcher.mainEntered.load() || dispatcher.name != serviceName) {
            ::SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
            return 0;
        }
        name = dispatcher.wideName;
        dispatcher.handler.store(handler);
    }
    // No control reaches a service before its handler exists, so there is
    // no stop from before to hand over.
    SERVICE_STATUS_HANDLE status = ::RegisterServiceCtrlHandlerW(name.c_str(), ControlEntry);
    return reinterpret_cast<ServiceStatusHandle>(status);
}

bool ServiceStatusReport(ServiceStatusHandle handle, const ServiceStatusRecord& status) {
    if (handle == 0) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    SERVICE_STATUS record{};
    record.dwServiceType = status.serviceType;
    record.dwCurrentState = status.currentState;
    record.dwControlsAccepted = status.controlsAccepted;
    record.dwWin32ExitCode = status.exitCode;
    record.dwServiceSpecificExitCode = status.serviceSpecificExitCode;
    record.dwCheckPoint = status.checkPoint;
    record.dwWaitHint = status.waitHint;
    return ::SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle), &record) != FALSE;
}

}  // namespace platform
