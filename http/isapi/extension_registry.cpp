#include "http/isapi/extension_registry.h"

#include "base/ascii.h"
#include "base/file_extension.h"
#include "http/http_connection.h"
#include "http/resolve_url.h"
#include "log/event_log.h"
#include "log/log.h"
#include "platform/fault_guard.h"
#include "platform/last_error.h"
#include "platform/module.h"

ExtensionRegistry* extensionRegistry = nullptr;

namespace {

// Calls GetExtensionVersion under the fault guard; false when it failed or
// raised (both logged).
bool InitializeExtension(PFN_GETEXTENSIONVERSION getExtensionVersion) {
    HSE_VERSION_INFO version;  // the extension's to fill; the server does not read it
    BOOL result = FALSE;
    platform::GuardOutcome outcome = platform::Guard([&] { result = getExtensionVersion(&version); });
    if (!outcome.returned) {
        LogText(eventLog, 4, "ISAPI GetExtensionVersion() caused an exception.");
        return false;
    }
    if (!result) {
        LogText(eventLog, 4, "ISAPI GetExtensionVersion() failed.");
        return false;
    }
    return true;
}

}  // namespace

ExtensionRegistry::ExtensionRegistry() = default;

ExtensionRegistry::~ExtensionRegistry() { UnloadAll(); }

ExtensionEntry* ExtensionRegistry::FindOrLoad(const std::string& key) {
    // Held through loading and initialisation, so an extension is
    // initialised once however many requests ask for it at the same time.
    std::lock_guard<std::mutex> hold(lock);
    auto found = table.find(key);
    if (found != table.end()) return &found->second;

    std::string shownKey = EscapeLogText(key);
    void* module = platform::ModuleLoad(key);
    if (module == nullptr) {
        int code = platform::LastError();
        LogText(eventLog, 4, "Could not load ISAPI DLL %s, error code %d.", shownKey.c_str(), code);
        LogText(eventLog, 4, "ISAPI DLL loader: %s", EscapeLogText(platform::ModuleLoadErrorText()).c_str());
        return nullptr;
    }

    ExtensionEntry entry;
    entry.module = module;
    entry.pfnGetExtensionVersion =
        reinterpret_cast<PFN_GETEXTENSIONVERSION>(platform::ModuleFind(module, "GetExtensionVersion"));
    entry.pfnHttpExtensionProc =
        reinterpret_cast<PFN_HTTPEXTENSIONPROC>(platform::ModuleFind(module, "HttpExtensionProc"));
    entry.pfnTerminateExtension =
        reinterpret_cast<PFN_TERMINATEEXTENSION>(platform::ModuleFind(module, "TerminateExtension"));

    if (entry.pfnGetExtensionVersion != nullptr && entry.pfnHttpExtensionProc != nullptr &&
        InitializeExtension(entry.pfnGetExtensionVersion)) {
        LogText(eventLog, 2, "Loaded ISAPI DLL %s.", shownKey.c_str());
        return &table.emplace(key, entry).first->second;
    }
    platform::ModuleFree(module);
    LogText(eventLog, 4, "Could not initialize ISAPI DLL %s.", shownKey.c_str());
    return nullptr;
}

void ExtensionRegistry::UnloadAll() {
    std::lock_guard<std::mutex> hold(lock);
    // std::map runs in ascending key order.
    for (auto& [key, entry] : table) {
        if (entry.pfnTerminateExtension != nullptr) {
            PFN_TERMINATEEXTENSION terminate = entry.pfnTerminateExtension;
            // Whatever it raises is ignored: the module goes all the same.
            platform::Guard([&] { terminate(HSE_TERM_MUST_UNLOAD); });
        }
        platform::ModuleFree(entry.module);
    }
    table.clear();
}

size_t ExtensionRegistry::Count() const { return table.size(); }

std::string MakeExtensionKey(const std::string& path) { return platform::ModuleKey(path); }

void PreloadDefaultExtension() {
    if (extensionRegistry == nullptr) return;
    HttpConnection connection;
    WebArea area;
    try {
        ResolvedTarget target = ResolveUrl("/", connection, area, true);
        if (!target.scriptName.empty() && EqualsIgnoringCase(FileExtension(target.targetPath), "dll")) {
            extensionRegistry->FindOrLoad(MakeExtensionKey(target.targetPath));
        }
    } catch (int) {
        // 403 without a default document, 401 for a refused local client:
        // there is nothing to preload.
    }
}
