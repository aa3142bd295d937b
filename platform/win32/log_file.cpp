// A log file is opened by the system call itself rather than _wfopen, for
// three things the C runtime's open does not give: the handle is not
// inheritable (no program the server starts holds the log), writes are
// appends done by the file system (two writers never overwrite each
// other), and the file may be renamed or deleted while it is open, as an
// operator moving logs aside expects (the log code reopens a file that
// vanished). Who may read it is the log directory's inherited access list.
#include "platform/log_file.h"

#include <fcntl.h>
#include <io.h>
#include <winsock2.h>
#include <windows.h>

#include "platform/win32/wide_text.h"

namespace platform {

FILE* FileOpenAppend(const std::string& path) {
    std::wstring widePath;
    if (path.find('\0') != std::string::npos) {
        ::SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (!WideFromUtf8(path, widePath)) return nullptr;
    HANDLE handle = ::CreateFileW(widePath.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND);
    if (fd < 0) {
        ::CloseHandle(handle);
        ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);  // the C runtime's table is full
        return nullptr;
    }
    FILE* file = _fdopen(fd, "ab");
    if (file == nullptr) {
        _close(fd);  // closes the handle too
        ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    }
    return file;
}

bool FileAppendBlock(FILE* file, const char* data, size_t size) {
    // Straight to the handle, which appends each write whole (it was opened
    // for appending only), past the C runtime's buffer.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    while (size > 0) {
        const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(handle, data, piece, &written, nullptr)) return false;
        if (written == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace platform
