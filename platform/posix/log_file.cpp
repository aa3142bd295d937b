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

}  // namespace platform
