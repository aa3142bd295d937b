#include "platform/hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/posix/hive_text.h"

namespace platform {

namespace {

// The hive is replaced by rename on every write, so a lock on the hive file
// itself would guard an inode that a writer is about to retire. Readers and
// writers therefore meet on a lock file of its own beside the hive.
std::string LockPath(const std::string& hive) {
    return hive + ".lock";
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool Fail(int code) {
    SetLastError(code);
    return false;
}

// Holds a flock on the lock file for its lifetime; -1 when none could be had.
class HiveLock {
public:
    HiveLock(const std::string& hive, bool exclusive) {
        int flags = O_CLOEXEC | (exclusive ? O_RDWR | O_CREAT : O_RDONLY);
        fd = ::open(LockPath(hive).c_str(), flags, 0600);
        if (fd < 0 && !exclusive) {
            // A reader that may not create the lock file still reads a
            // whole file: writers only ever rename complete files into place.
            fd = ::open(LockPath(hive).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) return;
        }
        if (fd < 0) {
            error = errno;
            return;
        }
        int rc;
        do {
            rc = ::flock(fd, exclusive ? LOCK_EX : LOCK_SH);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            error = errno;
            ::close(fd);
            fd = -1;
        }
    }
    ~HiveLock() {
        if (fd >= 0) ::close(fd);  // closing releases the lock
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;

    int fd = -1;
    int error = 0;
};

// Reads and parses the hive; a missing file reads as the seeded hive.
bool LoadHive(const std::string& path, HiveDocument& document) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            document = SeedHive();
            return true;
        }
        return Fail(errno);
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int code = errno;
            ::close(fd);
            return Fail(code);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    document = ParseHive(text);
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes the whole hive to a temporary file beside it, flushes it to disk
// and renames it over the old one: a reader sees the old file or the new
// one, never a part, and a crash leaves one of the two.
bool SaveHive(const std::string& path, const HiveDocument& document) {
    std::string directory = DirectoryOf(path);
    std::string base = path.substr(path.rfind('/') + 1);
    std::string temp = directory + "/." + base + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    std::string text = FormatHive(document);
    if (::fchmod(fd, 0600) != 0 || !WriteAll(fd, text) || ::fsync(fd) != 0) {
        int code = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return Fail(code);
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return Fail(code);
    }
    // The rename itself lasts only once the directory is on disk.
    int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool ReadHive(HiveDocument& document) {
    std::string path = HivePath();
    HiveLock lock(path, false);
    return LoadHive(path, document);
}

// Under the exclusive lock: reads the current hive, lets change modify it
// and writes it back when change returns true.
bool ModifyHive(const std::function<bool(HiveDocument&)>& change) {
    std::string path = HivePath();
    std::error_code ignored;
    std::filesystem::create_directories(DirectoryOf(path), ignored);
    HiveLock lock(path, true);
    if (lock.fd < 0) return Fail(lock.error);
    HiveDocument document;
    if (!LoadHive(path, document)) return false;
    if (!change(document)) return false;
    return SaveHive(path, document);
}

bool CheckKey(std::string_view& key) {
    key = StripHiveRoot(key);
    if (!IsValidHiveKey(key)) return Fail(EINVAL);
    return true;
}

bool CheckKeyAndName(std::string_view& key, std::string_view name) {
    if (!CheckKey(key)) return false;
    if (!IsValidHiveName(name)) return Fail(EINVAL);
    return true;
}

}  // namespace

std::string HivePath() {
    const char* path = std::getenv("KORVANE_REGISTRY");
    return path && *path ? path : "/etc/korvane/registry.reg";
}

bool HiveQueryValue(const std::string& key, const std::string& name, HiveValue& value) {
    std::string_view keyPath = key;
    if (!CheckKeyAndName(keyPath, name)) return false;
    HiveDocument document;
    if (!ReadHive(document)) return false;
    const HiveKey* found = document.FindKey(keyPath);
    const HiveValue* stored = found ? found->FindValue(name) : nullptr;
    if (!stored) return Fail(ERROR_FILE_NOT_FOUND);
    value = *stored;
    return true;
}

bool HiveSetValue(const std::string& key, const std::string& name, uint32_t type, const std::string& bytes) {
    std::string_view keyPath = key;
    if (!CheckKeyAndName(keyPath, name)) return false;
    return ModifyHive([&](HiveDocument& document) {
        document.AddKey(std::string(keyPath)).SetValue(name, type, bytes);
        return true;
    });
}

bool HiveDeleteValue(const std::string& key, const std::string& name) {
    std::string_view keyPath = key;
    if (!CheckKeyAndName(keyPath, name)) return false;
    return ModifyHive([&](HiveDocument& document) {
        HiveKey* found = document.FindKey(keyPath);
        if (!found || !found->DeleteValue(name)) return Fail(ERROR_FILE_NOT_FOUND);
        return true;
    });
}

bool HiveListKey(const std::string& key, std::vector<HiveValue>& values) {
    std::string_view keyPath = key;
    if (!CheckKey(keyPath)) return false;
    HiveDocument document;
    if (!ReadHive(document)) return false;
    const HiveKey* found = document.FindKey(keyPath);
    if (!found) return Fail(ERROR_FILE_NOT_FOUND);
    values.clear();
    for (const HiveEntry& entry : found->entries) {
        if (entry.isValue) values.push_back(entry.value);
    }
    return true;
}

}  // namespace platform
