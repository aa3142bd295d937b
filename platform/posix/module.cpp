#include "platform/module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/error_codes.h"
#include "platform/last_error.h"

namespace platform {

namespace {

thread_local std::string lastLoadError;

// dlopen reports failures only as text; the file's own state gives the
// code for the common cases before the loader is asked.
int CodeForUnloadableFile(const std::string& path, const char* loaderText) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return errno == EACCES ? kErrorAccessDenied : kErrorModuleNotFound;
    }
    if (loaderText != nullptr && std::strstr(loaderText, "undefined symbol") != nullptr) {
        return kErrorProcedureNotFound;
    }
    if (loaderText != nullptr && std::strstr(loaderText, "Permission denied") != nullptr) {
        return kErrorAccessDenied;
    }
    // A dependency that cannot be found is reported as the module missing,
    // as the original host does.
    if (loaderText != nullptr && std::strstr(loaderText, "No such file") != nullptr) {
        return kErrorModuleNotFound;
    }
    return kErrorBadExeFormat;
}

}  // namespace

std::string ModuleKey(const std::string& path) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(path, error);
    if (!error) return canonical.string();
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

void* ModuleLoad(const std::string& path) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) {
        lastLoadError.clear();
        return module;
    }
    const char* text = dlerror();
    lastLoadError = text != nullptr ? text : "unknown loader error";
    LastErrorSet(CodeForUnloadableFile(path, text));
    return nullptr;
}

void* ModuleFind(void* module, const char* name) {
    if (module == nullptr) return nullptr;
    return dlsym(module, name);
}

bool ModuleFree(void* module) {
    if (module == nullptr) return false;
    return dlclose(module) == 0;
}

std::string ModuleLoadErrorText() { return lastLoadError; }

}  // namespace platform
