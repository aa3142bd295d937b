// The MIME table loader on any file content, and lookups in what it built.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "http/mime_type_table.h"

namespace {

std::string Fold(std::string word, bool upper) {
    for (char& c : word) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The loader takes a path; a memory file keeps the run off the disk.
    int fd = memfd_create("mimetypes.cfg", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    MimeTypeTable table;
    bool loaded = table.Load("/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    FUZZ_CHECK(loaded);

    // Every word of the input as an extension: the answer does not depend
    // on letter case and is a type of at most 55 bytes.
    std::string text = FuzzText(data, size);
    size_t at = 0;
    for (int words = 0; at < text.size() && words < 64; ++words) {
        size_t begin = text.find_first_not_of(" \t\r\n", at);
        if (begin == std::string::npos) break;
        size_t end = text.find_first_of(" \t\r\n", begin);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(begin, end - begin);
        at = end;
        const char* lower = table.Lookup(Fold(word, false));
        const char* upper = table.Lookup(Fold(word, true));
        FUZZ_CHECK(lower == upper);
        if (lower != nullptr) FUZZ_CHECK(std::strlen(lower) <= 55);
    }
    return 0;
}
