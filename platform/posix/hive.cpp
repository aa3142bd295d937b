#include "platform/hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/error_codes.h"
#include "platform/hive_text.h"
#include "platform/last_error.h"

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
    LastErrorSet(code);
    return false;
}

// The file the hive path names. A symbolic link (or a chain of them) is
// followed, so a write replaces the file it names, beside it, and the link
// stays a link; a link whose file is missing names where to create it.
std::string HiveFilePath() {
    std::string path = HivePath();
    for (int hops = 0; hops < 40; ++hops) {
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target) break;
        std::string next(target, static_cast<size_t>(n));
        path = next[0] == '/' ? next : DirectoryOf(path) + "/" + next;
    }
    return path;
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

// What LoadHive found in the hive's place.
enum class HiveFileState {
    kRead,     // a hive text, parsed
    kMissing,  // no file: the document is the seeded hive
    kEmpty,    // a file holding blanks at most: the document is empty
};

bool IsBlankText(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Reads and parses the hive. identity, when given, receives what the
// descriptor that was read names (false when there was no file or it could
// not be looked at). A file holding a NUL byte is no hive text (the text
// form never writes one): it fails with kHiveNotText.
bool LoadHive(const std::string& path, HiveDocument& document, HiveFileState& state,
              struct stat* identity = nullptr, bool* identified = nullptr) {
    if (identified != nullptr) *identified = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            document = SeedHive();
            state = HiveFileState::kMissing;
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
    if (identity != nullptr && identified != nullptr) *identified = ::fstat(fd, identity) == 0;
    ::close(fd);
    if (text.find('\0') != std::string::npos) return Fail(kHiveNotText);
    document = ParseHive(text);
    state = IsBlankText(text) ? HiveFileState::kEmpty : HiveFileState::kRead;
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

// Temporary files of writers that died between creating and renaming
// them. Only a writer holding the exclusive lock calls this, so no other
// writer can be using one.
void RemoveAbandonedTemporaries(const std::string& directory, const std::string& base) {
    const std::string prefix = "." + base + ".";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            entry.is_regular_file(error) && !entry.is_symlink(error)) {
            ::unlink(entry.path().c_str());
        }
    }
}

// Writes the whole hive to a temporary file beside it, flushes it to disk
// and renames it over the old one: a reader sees the old file or the new
// one, never a part, and a crash leaves one of the two. Called with the
// exclusive lock held.
bool SaveHive(const std::string& path, const HiveDocument& document) {
    std::string directory = DirectoryOf(path);
    std::string base = path.substr(path.rfind('/') + 1);
    RemoveAbandonedTemporaries(directory, base);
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

// The last hive read, so that a read of an unchanged file costs one stat.
// The identity holds everything a replacement or an edit in place changes.
struct HiveIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

HiveIdentity IdentityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameIdentity(const HiveIdentity& a, const HiveIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && SameTime(a.modified, b.modified) &&
           SameTime(a.changed, b.changed);
}

// Where file times advance in clock ticks rather than nanoseconds, a file
// changed less than this long ago may change again without its times
// moving, so such a file is read again next time instead of remembered.
constexpr long kSettledNanoseconds = 100L * 1000 * 1000;

long long Nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

bool Settled(const HiveIdentity& identity) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long latest = std::max(Nanoseconds(identity.modified), Nanoseconds(identity.changed));
    return Nanoseconds(now) - latest >= kSettledNanoseconds;
}

struct HiveCache {
    std::mutex lock;
    std::string path;
    HiveIdentity identity;
    std::shared_ptr<const HiveDocument> document;
    // The last hive text read from goodPath: while the server runs, a hive
    // that vanished or turned unreadable is answered from it, never from
    // fresh defaults, so no setting (least of all the credentials) falls
    // back to its default because a file went away.
    std::string goodPath;
    std::shared_ptr<const HiveDocument> good;
};

HiveCache& Cache() {
    static HiveCache cache;
    return cache;
}

std::shared_ptr<const HiveDocument> LastGoodHive(const std::string& path) {
    HiveCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    return cache.goodPath == path ? cache.good : nullptr;
}

// Whether the reads of this process last found the hive usable; a change
// from usable to not (or back) is one more change in HiveProblem.
std::atomic<int> conditionCode{0};
std::atomic<unsigned> conditionChanges{0};
std::mutex conditionLock;

void NoteCondition(int code) {
    if (conditionCode.load(std::memory_order_relaxed) == code) return;
    std::lock_guard<std::mutex> guard(conditionLock);
    const int before = conditionCode.load(std::memory_order_relaxed);
    if ((before != 0) != (code != 0)) conditionChanges.fetch_add(1, std::memory_order_relaxed);
    conditionCode.store(code, std::memory_order_relaxed);
}

int CodeOf(HiveFileState state) {
    return state == HiveFileState::kMissing ? kHiveMissing : kHiveEmpty;
}

// What this thread last took from the cache. The server reads the hive for
// every request; while the file is the one it was, the look needs neither
// the cache's lock, which every worker would take, nor the links of the
// hive path resolved (stat follows them to the same file).
struct RecentHive {
    std::string hivePath;
    HiveIdentity identity;
    std::shared_ptr<const HiveDocument> document;
};
thread_local RecentHive recentHive;

// The current hive, from the cache while the file has not changed; null
// when it cannot be read.
std::shared_ptr<const HiveDocument> ReadHive() {
    struct stat st;
    {
        const std::string hivePath = HivePath();
        if (recentHive.document && recentHive.hivePath == hivePath && ::stat(hivePath.c_str(), &st) == 0 &&
            SameIdentity(recentHive.identity, IdentityOf(st))) {
            NoteCondition(0);
            return recentHive.document;
        }
    }
    std::string path = HiveFilePath();
    HiveCache& cache = Cache();
    if (::stat(path.c_str(), &st) == 0) {
        std::lock_guard<std::mutex> guard(cache.lock);
        if (cache.document && cache.path == path && SameIdentity(cache.identity, IdentityOf(st))) {
            NoteCondition(0);
            recentHive = {HivePath(), cache.identity, cache.document};
            return cache.document;
        }
    }
    HiveLock lock(path, false);
    auto document = std::make_shared<HiveDocument>();
    bool identified = false;
    HiveFileState state = HiveFileState::kRead;
    const bool loaded = LoadHive(path, *document, state, &st, &identified);
    if (loaded && state == HiveFileState::kRead) {
        std::lock_guard<std::mutex> guard(cache.lock);
        cache.goodPath = path;
        cache.good = document;
        if (identified && Settled(IdentityOf(st))) {
            cache.path = path;
            cache.identity = IdentityOf(st);
            cache.document = document;
            recentHive = {HivePath(), cache.identity, cache.document};
        }
        NoteCondition(0);
        return document;
    }
    const int code = loaded ? CodeOf(state) : LastError();
    if (std::shared_ptr<const HiveDocument> good = LastGoodHive(path)) {
        NoteCondition(code);
        return good;
    }
    // Nothing read yet, as at a first start: a missing or empty file reads
    // as what it holds, and the first write creates the hive.
    if (!loaded) {
        NoteCondition(code);
        LastErrorSet(code);
        return nullptr;
    }
    return document;
}

// Under the exclusive lock: reads the current hive, lets change modify it
// and writes it back when change returns true.
bool ModifyHive(const std::function<bool(HiveDocument&)>& change) {
    std::string path = HiveFilePath();
    std::error_code ignored;
    std::filesystem::create_directories(DirectoryOf(path), ignored);
    HiveLock lock(path, true);
    if (lock.fd < 0) return Fail(lock.error);
    HiveDocument document;
    HiveFileState state = HiveFileState::kRead;
    if (!LoadHive(path, document, state)) return false;
    // A hive this process has read and that is now gone or empty is not
    // replaced by a new one holding little more than the value written.
    if (state != HiveFileState::kRead && LastGoodHive(path)) return Fail(CodeOf(state));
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

HiveCondition HiveProblem() {
    std::lock_guard<std::mutex> guard(conditionLock);
    return {conditionChanges.load(std::memory_order_relaxed), conditionCode.load(std::memory_order_relaxed)};
}

std::string HiveErrorText(int code) {
    switch (code) {
    case kHiveMissing: return "the file does not exist";
    case kHiveEmpty: return "the file is empty";
    case kHiveNotText: return "the file holds a NUL byte and is no hive text";
    }
    return ErrorText(code);
}

namespace {

// The last values this thread looked up, with the document they came from:
// the server asks for the same few values for every request, and while the
// document is the same, so is the answer.
struct RecentLookup {
    std::shared_ptr<const HiveDocument> document;
    std::string key;
    std::string name;
    const HiveValue* value = nullptr;  // inside document; null: no such value
};

constexpr size_t kRecentLookups = 4;
thread_local RecentLookup recentLookups[kRecentLookups];
thread_local size_t nextRecentLookup = 0;

RecentLookup* FindRecentLookup(const std::string& key, const std::string& name) {
    for (RecentLookup& lookup : recentLookups) {
        if (lookup.document && lookup.key == key && lookup.name == name) return &lookup;
    }
    return nullptr;
}

}  // namespace

bool HiveQueryValue(const std::string& key, const std::string& name, HiveValue& value) {
    // A key and name found among the recent look-ups were checked then.
    RecentLookup* recent = FindRecentLookup(key, name);
    std::string_view keyPath = key;
    if (recent == nullptr && !CheckKeyAndName(keyPath, name)) return false;
    std::shared_ptr<const HiveDocument> document = ReadHive();
    if (!document) return false;
    if (recent == nullptr || recent->document != document) {
        keyPath = StripHiveRoot(key);
        const HiveKey* found = document->FindKey(keyPath);
        if (recent == nullptr) {
            recent = &recentLookups[nextRecentLookup];
            nextRecentLookup = (nextRecentLookup + 1) % kRecentLookups;
            recent->key = key;
            recent->name = name;
        }
        recent->document = document;
        recent->value = found ? found->FindValue(name) : nullptr;
    }
    if (recent->value == nullptr) return Fail(kErrorFileNotFound);
    value = *recent->value;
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
        if (!found || !found->DeleteValue(name)) return Fail(kErrorFileNotFound);
        return true;
    });
}

bool HiveListKey(const std::string& key, std::vector<HiveValue>& values) {
    std::string_view keyPath = key;
    if (!CheckKey(keyPath)) return false;
    std::shared_ptr<const HiveDocument> document = ReadHive();
    if (!document) return false;
    const HiveKey* found = document->FindKey(keyPath);
    if (!found) return Fail(kErrorFileNotFound);
    values.clear();
    for (const HiveEntry& entry : found->entries) {
        if (entry.isValue) values.push_back(entry.value);
    }
    return true;
}

}  // namespace platform
