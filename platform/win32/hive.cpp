// The system's registry below HKEY_LOCAL_MACHINE. Every call opens its key,
// does one operation and closes it again; nothing is cached. Values keep
// their type and bytes, except that the text types are UTF-16 in the
// registry and UTF-8 here (a terminating NUL stays one NUL), so a number
// read from a text sees the same bytes as on every platform: "1" is 31 00.
#include "platform/hive.h"

#include <winsock2.h>
#include <windows.h>

#include <climits>
#include <string_view>

#include "platform/hive_text.h"
#include "platform/last_error.h"
#include "platform/win32/wide_text.h"

namespace platform {

static_assert(kHiveTypeNone == REG_NONE);
static_assert(kHiveTypeText == REG_SZ);
static_assert(kHiveTypeBinary == REG_BINARY);
static_assert(kHiveTypeNumber == REG_DWORD);

namespace {

// Where a first query looks; a longer value grows it to the size the
// registry reports.
constexpr DWORD kFirstQueryBytes = 128;

bool Fail(LSTATUS code) {
    ::SetLastError(static_cast<DWORD>(code));
    return false;
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The key below HKEY_LOCAL_MACHINE and the value name as the registry
// takes them; what the hive file refuses is refused here too.
bool RegistryNames(const std::string& key, const std::string* name, std::wstring& wideKey, std::wstring* wideName) {
    const std::string_view path = StripHiveRoot(key);
    if (!IsValidHiveKey(path) || (name != nullptr && !IsValidHiveName(*name))) return Fail(ERROR_INVALID_PARAMETER);
    if (!WideFromUtf8(path, wideKey)) return false;
    return name == nullptr || WideFromUtf8(*name, *wideName);
}

class OpenKey {
public:
    OpenKey() = default;
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey() {
        if (key != nullptr) ::RegCloseKey(key);
    }
    // The 64-bit view, also from a 32-bit build: where the system keeps
    // ProgramFilesDir of the programs it runs natively.
    bool Open(const std::wstring& path, REGSAM access) {
        return Check(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access | KEY_WOW64_64KEY, &key));
    }
    bool Create(const std::wstring& path) {
        return Check(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr));
    }
    HKEY Get() const { return key; }

private:
    bool Check(LSTATUS status) {
        if (status == ERROR_SUCCESS) return true;
        key = nullptr;
        return Fail(status);
    }
    HKEY key = nullptr;
};

// The registry's bytes as the layer's: text types from UTF-16 to UTF-8
// (refused when they are none: an odd length or a lone surrogate), every
// other type as stored.
bool LayerBytes(DWORD type, const std::string& data, std::string& bytes) {
    if (!IsText(type)) {
        bytes = data;
        return true;
    }
    if (data.size() % sizeof(wchar_t) != 0) return Fail(ERROR_INVALID_DATA);
    std::wstring wide(data.size() / sizeof(wchar_t), L'\0');
    data.copy(reinterpret_cast<char*>(wide.data()), data.size());
    return Utf8FromWide(wide, bytes);
}

bool RegistryBytes(DWORD type, const std::string& bytes, std::string& data) {
    if (!IsText(type)) {
        data = bytes;
        return true;
    }
    std::wstring wide;
    if (!WideFromUtf8(bytes, wide)) return false;
    data.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
    return true;
}

// One value's type and bytes, the buffer grown while the registry says it
// is too small (the value may grow between two queries).
bool Query(HKEY key, const std::wstring& name, DWORD& type, std::string& data) {
    data.resize(kFirstQueryBytes);
    for (;;) {
        DWORD size = static_cast<DWORD>(data.size());
        const LSTATUS status =
            ::RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (status == ERROR_SUCCESS) {
            data.resize(size);
            return true;
        }
        if (status != ERROR_MORE_DATA) return Fail(status);
        data.resize(size > data.size() ? size : data.size() * 2);
    }
}

}  // namespace

std::string HivePath() { return "HKEY_LOCAL_MACHINE"; }

// The registry is part of the running system and does not go away as a
// file can: a failure is the failure of one call (a key an operator
// removed reads as missing, as a value does), never a lost hive.
HiveCondition HiveProblem() { return {}; }

std::string HiveErrorText(int code) { return ErrorText(code); }

bool HiveQueryValue(const std::string& key, const std::string& name, HiveValue& value) {
    std::wstring wideKey;
    std::wstring wideName;
    if (!RegistryNames(key, &name, wideKey, &wideName)) return false;
    OpenKey open;
    if (!open.Open(wideKey, KEY_QUERY_VALUE)) return false;
    DWORD type = REG_NONE;
    std::string data;
    HiveValue result;
    if (!Query(open.Get(), wideName, type, data) || !LayerBytes(type, data, result.bytes)) return false;
    // The name as asked: the registry finds it ignoring case and does not
    // say how it was first written (HiveListKey does).
    result.name = name;
    result.type = type;
    value = std::move(result);
    return true;
}

bool HiveSetValue(const std::string& key, const std::string& name, uint32_t type, const std::string& bytes) {
    std::wstring wideKey;
    std::wstring wideName;
    if (!RegistryNames(key, &name, wideKey, &wideName)) return false;
    std::string data;
    if (!RegistryBytes(type, bytes, data)) return false;
    if (data.size() > ULONG_MAX) return Fail(ERROR_INVALID_PARAMETER);
    OpenKey open;
    if (!open.Create(wideKey)) return false;
    const LSTATUS status = ::RegSetValueExW(open.Get(), wideName.c_str(), 0, type,
                                            reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    return status == ERROR_SUCCESS || Fail(status);
}

bool HiveDeleteValue(const std::string& key, const std::string& name) {
    std::wstring wideKey;
    std::wstring wideName;
    if (!RegistryNames(key, &name, wideKey, &wideName)) return false;
    OpenKey open;
    if (!open.Open(wideKey, KEY_SET_VALUE)) return false;
    const LSTATUS status = ::RegDeleteValueW(open.Get(), wideName.c_str());
    return status == ERROR_SUCCESS || Fail(status);
}

bool HiveListKey(const std::string& key, std::vector<HiveValue>& values) {
    std::wstring wideKey;
    if (!RegistryNames(key, nullptr, wideKey, nullptr)) return false;
    OpenKey open;
    if (!open.Open(wideKey, KEY_QUERY_VALUE)) return false;
    DWORD longestName = 0;
    DWORD longestData = 0;
    LSTATUS status = ::RegQueryInfoKeyW(open.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        &longestName, &longestData, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return Fail(status);
    std::wstring name(longestName + 1, L'\0');
    std::string data(longestData > kFirstQueryBytes ? longestData : kFirstQueryBytes, '\0');
    std::vector<HiveValue> found;
    for (DWORD index = 0;;) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        status = ::RegEnumValueW(open.Get(), index, name.data(), &nameLength, nullptr, &type,
                                 reinterpret_cast<BYTE*>(data.data()), &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_MORE_DATA) {
            // A value written since the sizes were asked for: both buffers
            // grow (the name's length is not reported), and the same index
            // is asked again.
            name.resize(name.size() * 2);
            data.resize(size > data.size() ? size : data.size() * 2);
            continue;
        }
        if (status != ERROR_SUCCESS) return Fail(status);
        HiveValue value;
        value.type = type;
        if (!Utf8FromWide(std::wstring_view(name.data(), nameLength), value.name) ||
            !LayerBytes(type, data.substr(0, size), value.bytes)) {
            return false;
        }
        found.push_back(std::move(value));
        ++index;
    }
    values = std::move(found);
    return true;
}

}  // namespace platform
