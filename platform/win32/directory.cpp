// Directories through open handles: an entry is opened and removed by its
// name relative to its parent's handle (NtCreateFile with a root directory),
// never through a path that a swapped component could redirect, and a
// reparse point (symbolic link, junction, mount point) is never entered.
#include "platform/directory.h"

#include <winsock2.h>
#include <windows.h>
#include <winternl.h>

#include <type_traits>
#include <vector>

#include "platform/win32/system_path.h"
#include "platform/win32/wide_text.h"

namespace platform {

// The handle of the open directory is the layer's handle itself.
static_assert(std::is_same_v<DirectoryHandle, HANDLE>);

namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kListAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// One component: a name that would walk further (a separator, "." or "..")
// is refused, so an open never leaves the parent.
bool IsEntryName(const std::wstring& name) {
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/") == std::wstring::npos;
}

// Opens parent\name with the given access and create options; the
// reparse point itself, never what it points to.
HANDLE OpenRelative(HANDLE parent, const std::string& name, ACCESS_MASK access, ULONG options) {
    std::wstring wide;
    if (!SystemPath(name, wide)) return nullptr;
    if (!IsEntryName(wide) || wide.size() * sizeof(wchar_t) > 0xFFFE) {
        ::SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    UNICODE_STRING objectName;
    objectName.Buffer = wide.data();
    objectName.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE handle = nullptr;
    const NTSTATUS status =
        ::NtCreateFile(&handle, access, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
                       options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
                       nullptr, 0);
    if (status < 0) {
        ::SetLastError(::RtlNtStatusToDosError(status));
        return nullptr;
    }
    return handle;
}

bool AttributesOf(HANDLE handle, DWORD& attributes) {
    FILE_ATTRIBUTE_TAG_INFO info;
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return false;
    attributes = info.FileAttributes;
    return true;
}

bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

void CloseKeepingError(HANDLE handle, DWORD error) {
    ::CloseHandle(handle);
    ::SetLastError(error);
}

}  // namespace

DirectoryHandle DirectoryOpen(const std::string& path) {
    std::wstring wide;
    if (!SystemPath(path, wide)) return kInvalidDirectory;
    HANDLE handle = ::CreateFileW(wide.c_str(), kListAccess, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return kInvalidDirectory;
    DWORD attributes = 0;
    if (!AttributesOf(handle, attributes)) {
        CloseKeepingError(handle, ::GetLastError());
        return kInvalidDirectory;
    }
    if (!IsDirectory(attributes)) {
        CloseKeepingError(handle, ERROR_DIRECTORY);
        return kInvalidDirectory;
    }
    return handle;
}

DirectoryHandle DirectoryOpenAt(DirectoryHandle parent, const std::string& name) {
    HANDLE handle = OpenRelative(parent, name, kListAccess, FILE_DIRECTORY_FILE);
    if (handle == nullptr) return kInvalidDirectory;
    DWORD attributes = 0;
    if (!AttributesOf(handle, attributes)) {
        CloseKeepingError(handle, ::GetLastError());
        return kInvalidDirectory;
    }
    // Entering a link would walk into whatever it names.
    if (IsReparsePoint(attributes)) {
        CloseKeepingError(handle, ERROR_CANT_RESOLVE_FILENAME);
        return kInvalidDirectory;
    }
    return handle;
}

void DirectoryClose(DirectoryHandle directory) {
    if (directory != kInvalidDirectory) ::CloseHandle(directory);
}

bool DirectoryList(DirectoryHandle directory, std::vector<DirectoryEntry>& entries) {
    entries.clear();
    // Large enough for many entries per call; aligned as the records are.
    std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(directory, kind, buffer.data(),
                                            static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)))) {
            if (::GetLastError() == ERROR_NO_MORE_FILES) return true;
            entries.clear();
            return false;
        }
        kind = FileIdBothDirectoryInfo;
        const char* record = reinterpret_cast<const char*>(buffer.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
            DirectoryEntry entry;
            // A name that is no UTF-16 still gets an entry (with U+FFFD), so a
            // walk sees it; opening it by that name then fails and it stays.
            entry.name = Utf8TextOf(std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)));
            const DWORD attributes = info->FileAttributes;
            entry.isDirectory = IsDirectory(attributes) && !IsReparsePoint(attributes);
            entry.isReadOnly = !IsDirectory(attributes) && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
            entries.push_back(std::move(entry));
            if (info->NextEntryOffset == 0) break;
            record += info->NextEntryOffset;
        }
    }
}

bool DirectoryRemove(DirectoryHandle parent, const std::string& name, bool isDirectory) {
    HANDLE handle = OpenRelative(parent, name, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 isDirectory ? FILE_DIRECTORY_FILE : 0);
    if (handle == nullptr) return false;
    DWORD attributes = 0;
    if (!AttributesOf(handle, attributes)) {
        CloseKeepingError(handle, ::GetLastError());
        return false;
    }
    // A real directory goes only as one (and only when empty); a link to a
    // directory is removed as the entry it is.
    if (!isDirectory && IsDirectory(attributes) && !IsReparsePoint(attributes)) {
        CloseKeepingError(handle, ERROR_ACCESS_DENIED);
        return false;
    }
    // Deleted when the handle closes; a read-only file refuses this with
    // ERROR_ACCESS_DENIED and a directory that is not empty with
    // ERROR_DIR_NOT_EMPTY.
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
        CloseKeepingError(handle, ::GetLastError());
        return false;
    }
    ::CloseHandle(handle);
    return true;
}

bool DirectoryIsRoot(DirectoryHandle directory) {
    // The directory's own path as the system resolved it, and the root of
    // the volume that holds it: equal only for that root.
    std::vector<wchar_t> final(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(directory, final.data(), static_cast<DWORD>(final.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return true;
        if (length < final.size()) {
            final.resize(length);
            break;
        }
        final.resize(length + 1);
    }
    std::wstring path(final.begin(), final.end());
    if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
    std::vector<wchar_t> volume(path.size() + 1);
    if (!::GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) return true;
    return ::CompareStringOrdinal(path.c_str(), -1, volume.data(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace platform
