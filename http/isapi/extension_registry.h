#pragma once
// Loads each extension module once, initialises it with
// GetExtensionVersion, keeps it for the life of the process, and terminates
// and unloads every one at shutdown.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "sdk/httpext.h"

struct ExtensionEntry {
    void* module = nullptr;
    PFN_GETEXTENSIONVERSION pfnGetExtensionVersion = nullptr;
    PFN_HTTPEXTENSIONPROC pfnHttpExtensionProc = nullptr;
    PFN_TERMINATEEXTENSION pfnTerminateExtension = nullptr;
};

class ExtensionRegistry {
public:
    ExtensionRegistry();
    ~ExtensionRegistry();
    ExtensionRegistry(const ExtensionRegistry&) = delete;
    ExtensionRegistry& operator=(const ExtensionRegistry&) = delete;

    // The loaded and initialised entry, or null (the reason is logged).
    ExtensionEntry* FindOrLoad(const std::string& key);
    void UnloadAll();
    size_t Count() const;

private:
    std::mutex lock;
    std::map<std::string, ExtensionEntry> table;
};

extern ExtensionRegistry* extensionRegistry;

// The registry's key of a module file, the same however its path is written
// (platform::ModuleKey: the canonical path on POSIX).
std::string MakeExtensionKey(const std::string& path);
// Loads an extension that serves "/" before the first request.
void PreloadDefaultExtension();
