#include "config/server_settings.h"

#include "config/credential.h"
#include "config/instance.h"
#include "config/registry_store.h"

ServerSettings serverSettings;

namespace {

// Before Load the key follows the process-wide root, so an accessor called
// early still reads the instance's own values.
std::string KeyOrRoot(const std::string& webServerKey) {
    return webServerKey.empty() ? RegistryRoot + "\\WebServer" : webServerKey;
}

}  // namespace

ServerSettings::ServerSettings() : clock(SystemClock()) {}

ServerSettings::~ServerSettings() {
    if (accessLog != nullptr) std::fclose(accessLog);
}

bool ServerSettings::Load() {
    rootKey = RegistryRoot;
    webServerKey = rootKey + "\\WebServer";

    WebArea area;
    area.directory = GetDirectorySetting("HtmlDir", "/HTML");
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
    if (!text.empty()) {
        // A user name cannot hold a colon; the password (a hash) may.
        size_t colon = text.find(':');
        if (colon != std::string::npos) {
            user = text.substr(0, colon);
            password = text.substr(colon + 1);
        }
    }
    return !user.empty();
}

bool ServerSettings::SkipLocalAuth() {
    return !GetFlag(KeyOrRoot(webServerKey), "LocalAuth", false);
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

void ServerSettings::SetClock(Clock* newClock) {
    std::lock_guard<std::mutex> guard(lock);
    clock = newClock != nullptr ? newClock : SystemClock();
}
