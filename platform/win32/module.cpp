// Extension modules through the system's loader: LoadLibraryExW, with the
// module's own directory searched first for what it imports, and the key
// of a module file as the full path in its short form, lower-cased.
#include "platform/module.h"

#include <winsock2.h>
#include <windows.h>

#include <vector>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/win32/system_path.h"
#include "platform/win32/wide_text.h"

namespace platform {

static_assert(kErrorModuleNotFound == ERROR_MOD_NOT_FOUND);
static_assert(kErrorProcedureNotFound == ERROR_PROC_NOT_FOUND);
static_assert(kErrorBadExeFormat == ERROR_BAD_EXE_FORMAT);
static_assert(kErrorAccessDenied == ERROR_ACCESS_DENIED);

namespace {

thread_local std::string lastLoadError;

// Runs one of the path calls that report the size they need, growing the
// buffer until the result fits; false with the call's error when it fails.
template <typename Call>
bool GrowingPath(Call call, std::wstring& result) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return false;
        if (length < buffer.size()) {
            result.assign(buffer.data(), length);
            return true;
        }
        buffer.resize(length + 1);
    }
}

}  // namespace

std::string ModuleKey(const std::string& path) {
    std::wstring wide;
    if (!SystemPath(path, wide)) return path;
    std::wstring full;
    if (!GrowingPath([&](wchar_t* out, DWORD size) { return ::GetFullPathNameW(wide.c_str(), size, out, nullptr); },
                     full)) {
        return path;
    }
    // A missing file has no short form: its full path stands for it.
    std::wstring shortForm;
    if (GrowingPath([&](wchar_t* out, DWORD size) { return ::GetShortPathNameW(full.c_str(), out, size); },
                    shortForm)) {
        full = shortForm;
    }
    // The system's own case mapping, which is what the file system's
    // case-insensitive names follow, not only ASCII letters.
    if (!full.empty()) ::CharLowerBuffW(full.data(), static_cast<DWORD>(full.size()));
    std::string key;
    return Utf8FromWide(full, key) ? key : path;
}

void* ModuleLoad(const std::string& path) {
    std::wstring wide;
    if (!SystemPath(path, wide)) {
        lastLoadError = ErrorText(LastError());
        return nullptr;
    }
    // A missing dependency or a damaged file fails the call with its code;
    // it must never wait for someone to close a message box.
    DWORD previousMode = 0;
    const bool quiet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE module = ::LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD error = ::GetLastError();
    if (quiet) ::SetThreadErrorMode(previousMode, nullptr);
    if (module != nullptr) {
        lastLoadError.clear();
        return module;
    }
    lastLoadError = ErrorText(static_cast<int>(error));
    ::SetLastError(error);
    return nullptr;
}

void* ModuleFind(void* module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

bool ModuleFree(void* module) {
    if (module == nullptr) return false;
    return ::FreeLibrary(static_cast<HMODULE>(module)) != FALSE;
}

std::string ModuleLoadErrorText() { return lastLoadError; }

}  // namespace platform
