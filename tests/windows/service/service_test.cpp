// The service control manager behind the layer, under Wine's manager: a
// service installed as the server installs itself (its own process, demand
// start, the executable's path alone, the local system account), never
// replaced, removed again; the codes of a missing service; the dispatcher
// started by hand. The run of a service under the manager is
// tests/windows/host_app_test.py.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/service.h"
#include "platform/win32/wide_text.h"
#include "tests/windows/under_wine.h"

namespace {

using namespace std::chrono_literals;

std::string UniqueName(const char* what) {
    return std::string("korvane_test_") + what + "_" + std::to_string(::GetCurrentProcessId());
}

// The service's configuration as the manager keeps it.
struct Config {
    DWORD type = 0, start = 0, errorControl = 0;
    std::wstring command, account, displayName;
};

bool ReadConfig(const std::string& name, Config& config) {
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return false;
    SC_HANDLE service = ::OpenServiceW(manager, platform::WideTextOf(name).c_str(), SERVICE_QUERY_CONFIG);
    bool read = false;
    if (service != nullptr) {
        std::vector<unsigned char> buffer(8192);
        DWORD needed = 0;
        auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (::QueryServiceConfigW(service, q, static_cast<DWORD>(buffer.size()), &needed)) {
            config = {q->dwServiceType,
                      q->dwStartType,
                      q->dwErrorControl,
                      q->lpBinaryPathName,
                      q->lpServiceStartName ? q->lpServiceStartName : L"",
                      q->lpDisplayName};
            read = true;
        }
        ::CloseServiceHandle(service);
    }
    ::CloseServiceHandle(manager);
    return read;
}

TEST(Service, TheManagerCanBeUsed) { EXPECT_TRUE(platform::ServiceManagerOpen()) << platform::LastError(); }

TEST(Service, IsInstalledAsTheServerNeedsItAndNeverReplaced) {
    struct Case {
        const char* what;
        std::string path;
        std::wstring command;  // as the manager keeps it
    };
    const Case cases[] = {
        {"bare", "C:\\korvane\\korvane.exe", L"C:\\korvane\\korvane.exe"},
        // With a blank the path is quoted, or the manager would first try
        // to run "C:\Program.exe".
        {"blank", "C:\\Program Files\\Korvane\\korvane.exe", L"\"C:\\Program Files\\Korvane\\korvane.exe\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = UniqueName(c.what);
        EXPECT_FALSE(platform::ServiceExists(name));
        EXPECT_EQ(platform::LastError(), platform::kErrorServiceDoesNotExist);
        ASSERT_TRUE(platform::ServiceCreate(name, c.path)) << platform::LastError();
        EXPECT_TRUE(platform::ServiceExists(name));
        Config config;
        ASSERT_TRUE(ReadConfig(name, config));
        EXPECT_EQ(config.type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
        EXPECT_EQ(config.start, static_cast<DWORD>(SERVICE_DEMAND_START));
        EXPECT_EQ(config.errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
        EXPECT_EQ(config.command, c.command);
        EXPECT_EQ(config.displayName, platform::WideTextOf(name));
        EXPECT_EQ(config.account, L"LocalSystem");

        // An existing service stays as it is.
        EXPECT_FALSE(platform::ServiceCreate(name, "C:\\other\\other.exe"));
        EXPECT_EQ(platform::LastError(), ERROR_SERVICE_EXISTS);
        ASSERT_TRUE(ReadConfig(name, config));
        EXPECT_EQ(config.command, c.command);

        EXPECT_TRUE(platform::ServiceDelete(name)) << platform::LastError();
        EXPECT_FALSE(platform::ServiceExists(name));
        EXPECT_EQ(platform::LastError(), platform::kErrorServiceDoesNotExist);
    }
}

TEST(Service, CallsOnAMissingServiceGive1060) {
    const std::string name = UniqueName("missing");
    EXPECT_FALSE(platform::ServiceDelete(name));
    EXPECT_EQ(platform::LastError(), platform::kErrorServiceDoesNotExist);
    EXPECT_FALSE(platform::ServiceStart(name));
    EXPECT_EQ(platform::LastError(), platform::kErrorServiceDoesNotExist);
    EXPECT_FALSE(platform::ServiceExists(""));
    EXPECT_EQ(platform::LastError(), ERROR_INVALID_NAME);
}

TEST(Service, OutsideARunningDispatcherThereIsNoHandlerAndNoStatus) {
    EXPECT_EQ(platform::ServiceHandlerRegister("korvane", [](uint32_t) {}), 0u);
    EXPECT_EQ(platform::LastError(), platform::kErrorServiceDoesNotExist);
    platform::ServiceStatusRecord status;
    status.currentState = platform::kServiceRunning;
    EXPECT_FALSE(platform::ServiceStatusReport(0, status));
    EXPECT_EQ(platform::LastError(), ERROR_INVALID_HANDLE);
}

bool mainRan = false;

TEST(Service, StartedByHandTheDispatcherFailsWith1063) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::ServiceDispatcherRun("korvane", [](int, char**) { mainRan = true; }));
    EXPECT_EQ(platform::LastError(), platform::kErrorServiceControllerConnect);
    EXPECT_FALSE(mainRan);
    // Windows answers at once; Wine 8 after about 10 s (at once only after a
    // service of the same session was started and stopped).
    if (!UnderWine()) {
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
    // The dispatcher can be asked again: nothing of the first attempt stays.
    EXPECT_EQ(platform::ServiceHandlerRegister("korvane", [](uint32_t) {}), 0u);
}

}  // namespace
