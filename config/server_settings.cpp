#include "config/server_settings.h"

#include <atomic>
#include <cstdint>

#include "config/credential.h"
#include "config/instance.h"
#include "config/registry_store.h"
#include "log/event_log.h"
#include "log/log.h"
#include "platform/error_codes.h"
#include "platform/hive.h"
#include "platform/last_error.h"

ServerSettings serverSettings;

namespace {

// Tells the operator once per episode that the hive cannot be used, and
// once when it can again. The hive reports its condition; the credentials
// are read for every request, so every request looks.
void ReportHiveCondition() {
    static std::atomic<unsigned> reported{0};
    static std::atomic<bool> problemReported{false};
    const platform::HiveCondition condition = platform::HiveProblem();
    unsigned seen = reported.load(std::memory_order_relaxed);
    if (condition.changes == seen || eventLog == nullptr) return;
    if (!reported.compare_exchange_strong(seen, condition.changes)) return;
    const std::string path = EscapeLogText(platform::HivePath());
    if (condition.code != 0) {
        problemReported = true;
        LogText(eventLog, 4,
                "The registry hive %s cannot be used: %s. The settings last read stay in force, and nothing is "
                "written to the hive until it can be read again.",
                path.c_str(), platform::HiveErrorText(condition.code).c_str());
    } else if (problemReported.exchange(false)) {
        LogText(eventLog, 4, "The registry hive %s can be read again.", path.c_str());
    }
}

// Before Load the key follows the process-wide root, so an accessor called
// early still reads the instance's own values.
std::string KeyOrRoot(const std::string& webServerKey) {
    return webServerKey.empty() ? registryRoot + "\\WebServer" : webServerKey;
}

}  // namespace

bool ServerSettings::Load() {
    rootKey = registryRoot;
    webServerKey = rootKey + "\\WebServer";

    WebArea area;
    area.directory = GetDirectorySetting("HtmlDir", "HTML");
    area.defaultFiles = GetString(webServerKey, "DefHtmlFile", "index.html");
    area.root.clear();
    area.allowScripts = true;
    area.allowFiles = true;
    area.allowThird = true;

    // Read once so that every missing value is provisioned with its default
    // and a credential entered in plain form is replaced at once.
    GetBindings();
    GetLogDir();
    GetLogRotation();
    GetMaxLogFileSize();
    SkipLocalAuth();
    AccessLogEnabled();
    std::string user;
    std::string password;
    GetCredentials(user, password);

    // Exactly one area, also when a test loads twice.
    areas.assign(1, area);
    return true;
}

std::string ServerSettings::GetBindings() {
    return GetString(KeyOrRoot(webServerKey), "Bindings", "*:80");
}

bool ServerSettings::GetArea(const std::string& /*url*/, WebArea& area) {
    if (areas.empty()) return false;
    area = areas.front();
    return true;
}

bool ServerSettings::GetCredentials(std::string& user, std::string& password) {
    const std::string key = KeyOrRoot(webServerKey);
    std::string text;
    // A value in its final form is only read. Provisioning and converting
    // an entered password write the hive and are done under the lock, so
    // that concurrent requests convert it once.
    if (!ReadFinalCredentialText(key, "Auth", text)) {
        std::lock_guard<std::mutex> guard(lock);
        text = GetCredentialText(key, "Auth");
    }
    ReportHiveCondition();
    if (!text.empty()) {
        // A user name cannot hold a colon; the password (a hash) may. A
        // value that fails closed gives a user name no client can send.
        size_t colon = text.find(':');
        if (colon != std::string::npos) {
            user = text.substr(0, colon);
            password = text.substr(colon + 1);
        }
    }
    return !user.empty();
}

bool ServerSettings::SkipLocalAuth() {
    const std::string key = KeyOrRoot(webServerKey);
    bool localAuth = false;
    if (ReadFlag(key, "LocalAuth", localAuth)) return !localAuth;
    // A hive that cannot be read says nothing about the exemption, so it is
    // not granted; a value missing or too long gets its default, as always.
    const int code = platform::LastError();
    if (code != platform::kErrorFileNotFound && code != platform::kErrorMoreData) return false;
    WriteFlag(key, "LocalAuth", false);
    return true;
}

bool ServerSettings::AccessLogEnabled() {
    return true;
}

std::string ServerSettings::GetLogDir() {
    return ::GetLogDir();
}

std::string ServerSettings::GetLogRotation() {
    return ::GetLogRotation();
}

int ServerSettings::GetMaxLogFileSize() {
    return ::GetMaxLogFileSize();
}

void ServerSettings::OpenAccessLog() {
    if (!AccessLogEnabled()) {
        accessLog.Close();
        return;
    }
    accessLog.Open(GetLogDir());
}

void ServerSettings::CloseAccessLog() { accessLog.Close(); }

void ServerSettings::RollAccessLog() {
    accessLog.Roll([this] { return static_cast<int64_t>(GetMaxLogFileSize()) * 1024; }, [this] { return GetLogDir(); });
}

int ServerSettings::WriteAccessLog(const AccessLogRecord& record) {
    accessLog.Write(record);
    return 0;
}
