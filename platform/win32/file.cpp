// Files for the responders: attributes, and files opened for reading that
// are told apart from devices and pipes by the handle's own type.
#include "platform/file.h"

#include <winsock2.h>
#include <windows.h>

#include <type_traits>

#include "platform/failure_injection.h"
#include "platform/win32/system_path.h"

namespace platform {

static_assert(std::is_same_v<FileHandle, HANDLE>);
static_assert(kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(kFileAttributeNormal == FILE_ATTRIBUTE_NORMAL);
static_assert(kFileAttributesInvalid == INVALID_FILE_ATTRIBUTES);

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The device namespace ("\\.\", "\\?\GLOBALROOT\...", "\??\") reaches
// volumes, disks and pipes by name, and a raw volume even reports itself as
// a disk file. A file the server sends is never named so; a long path
// ("\\?\C:\..." or "\\?\UNC\...") still is a file's name.
bool NamesADevice(const std::wstring& path) {
    if (path.size() < 4 || !IsSeparator(path[0]) || !IsSeparator(path[3])) return false;
    if (path[1] == L'?' && path[2] == L'?') return true;
    if (!IsSeparator(path[1])) return false;
    if (path[2] == L'.') return true;
    if (path[2] != L'?') return false;
    const std::wstring rest = path.substr(4);
    const bool drive = rest.size() >= 3 && rest[1] == L':' && IsSeparator(rest[2]);
    const bool share = rest.size() >= 4 && ::CompareStringOrdinal(rest.c_str(), 3, L"UNC", 3, TRUE) == CSTR_EQUAL &&
                       IsSeparator(rest[3]);
    return !drive && !share;
}

bool FilePath(const std::string& path, std::wstring& wide) {
    if (!SystemPath(path, wide)) return false;
    if (NamesADevice(wide)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

uint64_t Join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// A device or pipe has no size or times of a file: only its type counts.
bool InfoOf(HANDLE file, FileInfo& info) {
    const DWORD type = ::GetFileType(file);
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return false;
    FileInfo result;
    result.diskFile = type == FILE_TYPE_DISK;
    if (result.diskFile) {
        BY_HANDLE_FILE_INFORMATION data;
        if (!::GetFileInformationByHandle(file, &data)) return false;
        // A directory opened by another caller is no file to send either.
        result.diskFile = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        result.size = Join(data.nFileSizeHigh, data.nFileSizeLow);
        result.lastWriteTime = Join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    }
    info = result;
    return true;
}

}  // namespace

uint32_t FileAttributes(const std::string& path) {
    std::wstring wide;
    if (!FilePath(path, wide)) return kFileAttributesInvalid;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return kFileAttributesInvalid;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kFileAttributeDirectory : kFileAttributeNormal;
}

FileHandle FileOpenRead(const std::string& path) {
    FileInfo ignored;
    return FileOpenRead(path, ignored);
}

FileHandle FileOpenRead(const std::string& path, FileInfo& info) {
    std::wstring wide;
    if (!FilePath(path, wide)) return kInvalidFile;
    // Others may read the file while it is sent, nobody may change it (a
    // client gets all of one version). No security attributes: the handle
    // is not inherited by programs started meanwhile. The sequential hint
    // costs nothing for a small file.
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kInvalidFile;
    if (!InfoOf(file, info)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        ::SetLastError(error);
        return kInvalidFile;
    }
    return file;
}

long FileRead(FileHandle file, void* data, long size) {
    if (FailureDue(FailurePoint::FileRead)) return -1;
    DWORD read = 0;
    const DWORD wanted = size > 0 ? static_cast<DWORD>(size) : 0;
    if (!::ReadFile(file, data, wanted, &read, nullptr)) return -1;
    return static_cast<long>(read);
}

void FileClose(FileHandle file) {
    if (file != kInvalidFile) ::CloseHandle(file);
}

}  // namespace platform
