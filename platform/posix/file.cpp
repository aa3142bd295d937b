#include "platform/file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error_codes.h"
#include "platform/failure_injection.h"
#include "platform/last_error.h"

namespace platform {

namespace {

// A NUL would cut the path the kernel sees, so "a.html\0.exe" must not
// stand for "a.html".
bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// The modification time as the last-write time of the original host.
uint64_t UnixTimeToFileTime(int64_t seconds, long nanoseconds) {
    constexpr int64_t kEpochDifference = 11644473600;  // 1601-01-01 to 1970-01-01
    int64_t since1601 = seconds + kEpochDifference;
    if (since1601 < 0) return 0;
    return static_cast<uint64_t>(since1601) * 10000000u + static_cast<uint64_t>(nanoseconds / 100);
}

FileInfo InfoOf(const struct stat& st) {
    FileInfo info;
    info.diskFile = S_ISREG(st.st_mode);
    info.size = static_cast<uint64_t>(st.st_size);
    info.lastWriteTime = UnixTimeToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return info;
}

// An open that failed for want of descriptors or memory speaks the Win32
// numbers, so callers can tell it from a missing file (IsResourceShortage);
// other codes stay the system's.
int OpenErrorCode(int error) {
    if (error == EMFILE || error == ENFILE) return kErrorTooManyOpenFiles;
    if (error == ENOMEM) return kErrorNotEnoughMemory;
    return error;
}

// The system reads this much ahead of a sequential reader without being
// told; the hint matters only for larger files.
constexpr off_t kReadAheadBytes = 128 * 1024;

}  // namespace

uint32_t FileAttributes(const std::string& path) {
    if (HasNul(path)) {
        LastErrorSet(EINVAL);
        return kFileAttributesInvalid;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        LastErrorSet(errno);
        return kFileAttributesInvalid;
    }
    return S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeNormal;
}

FileHandle FileOpenRead(const std::string& path) {
    FileInfo ignored;
    return FileOpenRead(path, ignored);
}

FileHandle FileOpenRead(const std::string& path, FileInfo& info) {
    if (HasNul(path)) {
        LastErrorSet(EINVAL);
        return kInvalidFile;
    }
    // O_NONBLOCK keeps a FIFO without a writer from holding the worker in
    // open; the caller refuses anything that is not a regular file anyway.
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        LastErrorSet(OpenErrorCode(errno));
        return kInvalidFile;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        LastErrorSet(error);
        return kInvalidFile;
    }
    info = InfoOf(st);
    // O_NONBLOCK stays: it has no effect on the reads of a regular file, and
    // the caller reads nothing else.
    if (info.diskFile && st.st_size > kReadAheadBytes) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

long FileRead(FileHandle fd, void* data, long size) {
    if (FailureDue(FailurePoint::FileRead)) return -1;
    ssize_t n;
    do {
        n = read(fd, data, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        LastErrorSet(errno);
        return -1;
    }
    return static_cast<long>(n);
}

void FileClose(FileHandle fd) {
    if (fd != kInvalidFile) close(fd);
}

}  // namespace platform
