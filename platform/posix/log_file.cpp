#include "platform/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/last_error.h"

namespace platform {

FILE* FileOpenAppend(const std::string& path) {
    int fd;
    do {
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        LastErrorSet(errno);
        return nullptr;
    }
    FILE* file = fdopen(fd, "ab");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        LastErrorSet(error);
    }
    return file;
}

bool FileAppendBlock(FILE* file, const char* data, size_t size) {
    // The descriptor is in append mode: each write lands whole at the end,
    // and a regular file takes it in one piece unless the disk is full.
    const int fd = fileno(file);
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            LastErrorSet(n < 0 ? errno : ENOSPC);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace platform
