// The main thread's message queue on epoll: an eventfd wakes the loop for
// posted messages, a timerfd per timer, one-shot watches on listening
// sockets (re-armed after each accept, or by the back-off timerfd a moment
// after an accept that found no descriptor) and a signalfd for the signals
// that ask the process to stop. A ready listener gets one notification for
// every connection in its accept queue that none is on its way for yet, so
// one wake-up of the loop serves every waiting connection.
#include "platform/message_queue.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/last_error.h"
#include "platform/posix/errno_map.h"
#include "platform/process_info.h"
#include "platform/socket.h"

namespace platform {

namespace {

// What the message calls of a missing queue fail with.
constexpr int kErrorInvalidWindowHandle = 1400;

// At most this many notifications of one listener are on their way at a
// time: enough to keep every core accepting, few enough that a burst waits
// in the accept queue for workers coming free instead of starting a
// thread (or drawing a 503) per waiting connection at once.
constexpr int kMostInFlight = 16;

// The kind of an epoll registration sits in the upper half of its data word,
// the descriptor in the lower half.
enum class Source : uint32_t { Wake = 1, Signal = 2, Timer = 3, Socket = 4, BackOff = 5 };

uint64_t Tag(Source source, int fd) {
    return (static_cast<uint64_t>(source) << 32) | static_cast<uint32_t>(fd);
}

// An accept watch: the message it posts, and how long a pending connection
// waits after an accept that failed for want of descriptors or memory.
struct Watch {
    uint32_t message = 0;
    unsigned backOffMs = 0;
};

struct Queue {
    std::mutex lock;  // everything below except epollFd, which is fixed while the queue exists
    int epollFd = -1;
    int wakeFd = -1;
    int signalFd = -1;
    // One-shot timerfd of the accept back-off, made with the queue: when it
    // is needed, no descriptor is free.
    int backOffFd = -1;
    bool backOffArmed = false;
    bool quit = false;
    int quitCode = 0;
    std::deque<Message> posted;
    std::map<uintptr_t, int> timers;           // id -> timerfd
    std::map<int, uintptr_t> timerIds;         // timerfd -> id
    std::map<SocketHandle, Watch> watches;     // by listener
    std::set<SocketHandle> deferred;           // listeners the back-off re-arms
    std::map<SocketHandle, std::atomic<int>> highInFlight;  // in-flight counts beyond the map
};

Queue* queue = nullptr;
std::mutex queueExists;  // guards the pointer itself

// The descriptors that have an accept watch, one bit each, so that the
// accept and the close of every other socket (each connection's) need no
// lock. A bit changes only under both locks; descriptors beyond the map
// are always looked up.
constexpr int kWatchMapBits = 1 << 14;
std::atomic<uint64_t> watchMap[kWatchMapBits / 64];
// Per watched descriptor in the map: the notifications posted whose accept
// has not been called yet. Beyond the map they are in Queue::highInFlight,
// under the queue's lock.
std::atomic<int> inFlightMap[kWatchMapBits];

bool MayBeWatched(SocketHandle s) {
    if (s < 0) return false;
    if (s >= kWatchMapBits) return true;
    return ((watchMap[s >> 6].load(std::memory_order_acquire) >> (s & 63)) & 1) != 0;
}

void MarkWatched(SocketHandle s, bool watched) {
    if (s < 0 || s >= kWatchMapBits) return;
    const uint64_t bit = uint64_t{1} << (s & 63);
    if (watched) {
        watchMap[s >> 6].fetch_or(bit, std::memory_order_release);
    } else {
        watchMap[s >> 6].fetch_and(~bit, std::memory_order_release);
    }
}

void CloseIfOpen(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Queue q is locked by the caller.
void Wake(Queue& q) {
    uint64_t one = 1;
    ssize_t written = write(q.wakeFd, &one, sizeof one);
    (void)written;  // a full counter still wakes the loop
}

void RemoveQueued(Queue& q, uint32_t message, uintptr_t wParam) {
    for (auto it = q.posted.begin(); it != q.posted.end();) {
        it = (it->message == message && it->wParam == wParam) ? q.posted.erase(it) : it + 1;
    }
}

void Arm(int epollFd, SocketHandle s) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = Tag(Source::Socket, s);
    epoll_ctl(epollFd, EPOLL_CTL_MOD, s, &event);
}

// The count of notifications on their way for watched listener s; null when
// s is not watched. q is locked by the caller for descriptors beyond the map.
std::atomic<int>* InFlight(Queue& q, SocketHandle s) {
    if (s < kWatchMapBits) return MayBeWatched(s) ? &inFlightMap[s] : nullptr;
    auto found = q.highInFlight.find(s);
    return found == q.highInFlight.end() ? nullptr : &found->second;
}

// An accept was called on the listener: one notification on its way is
// answered (an accept no notification asked for answers none).
void Answered(std::atomic<int>& inFlight) {
    int current = inFlight.load();
    while (current > 0 && !inFlight.compare_exchange_weak(current, current - 1)) {
    }
}

// After every accept on a listener: its notification is answered, and the
// watch looks again, for connections that came meanwhile.
void Rearm(SocketHandle s) {
    if (!MayBeWatched(s)) return;
    std::lock_guard<std::mutex> exists(queueExists);
    if (queue == nullptr) return;
    // The epoll descriptor stays while the queue exists, and the watch
    // cannot go away while queueExists is held, so the queue's own lock,
    // which the message loop holds often, is needed only beyond the map.
    if (s >= kWatchMapBits) {
        std::lock_guard<std::mutex> guard(queue->lock);
        std::atomic<int>* inFlight = InFlight(*queue, s);
        if (inFlight == nullptr) return;
        Answered(*inFlight);
    } else if (std::atomic<int>* inFlight = InFlight(*queue, s)) {
        Answered(*inFlight);
    } else {
        return;
    }
    Arm(queue->epollFd, s);
}

// After an accept that found no descriptor: the notification is answered,
// and the watch is re-armed by the back-off timer, once for every listener
// that waits.
void DeferRearm(SocketHandle s) {
    if (!MayBeWatched(s)) return;
    std::lock_guard<std::mutex> exists(queueExists);
    if (queue == nullptr) return;
    std::lock_guard<std::mutex> guard(queue->lock);
    auto watch = queue->watches.find(s);
    if (watch == queue->watches.end()) return;
    if (std::atomic<int>* inFlight = InFlight(*queue, s)) Answered(*inFlight);
    // One timer for all listeners: one that waits already re-arms them all.
    if (!queue->backOffArmed) {
        const unsigned backOffMs = watch->second.backOffMs;
        itimerspec once{};
        once.it_value.tv_sec = backOffMs / 1000;
        once.it_value.tv_nsec = static_cast<long>(backOffMs % 1000) * 1000000L;
        // A zero time would disarm the timer instead.
        if (backOffMs == 0) once.it_value.tv_nsec = 1;
        if (timerfd_settime(queue->backOffFd, 0, &once, nullptr) != 0) {
            Arm(queue->epollFd, s);  // no pause rather than no notification
            return;
        }
        queue->backOffArmed = true;
    }
    queue->deferred.insert(s);
}

// Connections waiting in the accept queue of listener s; -1 when the system
// does not say.
int AcceptQueueLength(SocketHandle s) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || length < sizeof info) return -1;
    return static_cast<int>(info.tcpi_unacked);  // on a listening socket: its accept queue
}

void Unwatch(SocketHandle s) { QueueUnwatch(s); }

// Turns one ready registration into queued messages; q is locked.
void Collect(Queue& q, const epoll_event& event) {
    auto source = static_cast<Source>(event.data.u64 >> 32);
    int fd = static_cast<int>(event.data.u64 & 0xFFFFFFFFu);
    switch (source) {
    case Source::Wake: {
        uint64_t count = 0;
        ssize_t n = read(fd, &count, sizeof count);
        (void)n;  // the posted messages themselves are in the deque
        break;
    }
    case Source::Timer: {
        uint64_t expirations = 0;
        if (read(fd, &expirations, sizeof expirations) <= 0) break;
        auto id = q.timerIds.find(fd);
        if (id == q.timerIds.end()) break;
        // Like a window's timer, at most one kMessageTimer of an id waits at a time.
        for (const Message& m : q.posted) {
            if (m.message == kMessageTimer && m.wParam == id->second) return;
        }
        q.posted.push_back({kMessageTimer, id->second, 0});
        break;
    }
    case Source::BackOff: {
        uint64_t expirations = 0;
        if (read(fd, &expirations, sizeof expirations) <= 0) break;
        q.backOffArmed = false;
        for (SocketHandle s : q.deferred) Arm(q.epollFd, s);
        q.deferred.clear();
        break;
    }
    case Source::Socket: {
        auto watch = q.watches.find(fd);
        if (watch == q.watches.end()) break;
        // The error half of the event word carries a pending socket error.
        intptr_t lParam = kAcceptEvent;
        if (event.events & EPOLLERR) {
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) {
                lParam |= static_cast<intptr_t>(WinsockErrorFromErrno(error, false) & 0xFFFF) << 16;
            }
        }
        // One notification per waiting connection that none is on its way
        // for. The count is read before the queue's length: an accept in
        // between makes the difference smaller, never larger, so no
        // notification can find its connection taken by another's accept.
        // Where the system does not tell the length, the readiness stands
        // for one connection when none is on its way.
        std::atomic<int>* inFlight = InFlight(q, fd);
        const int onTheirWay = inFlight->load();
        const int waiting = AcceptQueueLength(fd);
        const int post = waiting < 0 ? (onTheirWay == 0 ? 1 : 0) : std::min(waiting, kMostInFlight) - onTheirWay;
        if (post <= 0) {
            // Every waiting connection is spoken for, and the next accept
            // re-arms; with none on its way (the connection that made the
            // listener ready was taken meanwhile) the watch looks again now.
            if (onTheirWay == 0) Arm(q.epollFd, fd);
            break;
        }
        inFlight->fetch_add(post);
        for (int i = 0; i < post; ++i) {
            q.posted.push_back({watch->second.message, static_cast<uintptr_t>(fd), lParam});
        }
        break;
    }
    case Source::Signal: {
        signalfd_siginfo info{};
        while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            switch (info.ssi_signo) {
            case SIGINT:
            case SIGTERM:
                q.posted.push_back({kMessageClose, 0, 0});
                break;
            case SIGHUP:
                q.posted.push_back({kMessageEndSession, 1, kEndSessionLogoff});
                break;
            }
        }
        break;
    }
    }
}

}  // namespace

bool QueueCreate(const std::string&, MessageHandler) {
    // No window to title, and the system sends nothing here: signals,
    // timers and sockets all arrive as queued messages.
    std::lock_guard<std::mutex> exists(queueExists);
    if (queue != nullptr) return true;
    auto q = new Queue;
    q->epollFd = epoll_create1(EPOLL_CLOEXEC);
    q->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    q->backOffFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = Tag(Source::Wake, q->wakeFd);
    epoll_event backOff{};
    backOff.events = EPOLLIN;
    backOff.data.u64 = Tag(Source::BackOff, q->backOffFd);
    if (q->epollFd < 0 || q->wakeFd < 0 || q->backOffFd < 0 ||
        epoll_ctl(q->epollFd, EPOLL_CTL_ADD, q->wakeFd, &wake) != 0 ||
        epoll_ctl(q->epollFd, EPOLL_CTL_ADD, q->backOffFd, &backOff) != 0) {
        int error = errno;
        CloseIfOpen(q->epollFd);
        CloseIfOpen(q->wakeFd);
        CloseIfOpen(q->backOffFd);
        delete q;
        LastErrorSet(error);
        return false;
    }
    queue = q;
    SetSocketObservers(Rearm, Unwatch, DeferRearm);
    return true;
}

void QueueDestroy() {
    Queue* q;
    {
        std::lock_guard<std::mutex> exists(queueExists);
        q = queue;
        queue = nullptr;
    }
    if (q == nullptr) return;
    SetSocketObservers(nullptr, nullptr);
    for (auto& [s, watch] : q->watches) MarkWatched(s, false);
    for (auto& [id, fd] : q->timers) close(fd);
    CloseIfOpen(q->signalFd);
    CloseIfOpen(q->wakeFd);
    CloseIfOpen(q->backOffFd);
    CloseIfOpen(q->epollFd);
    delete q;
}

bool QueuePost(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard<std::mutex> exists(queueExists);
    if (queue == nullptr) {
        LastErrorSet(kErrorInvalidWindowHandle);
        return false;
    }
    std::lock_guard<std::mutex> guard(queue->lock);
    queue->posted.push_back({message, wParam, lParam});
    Wake(*queue);
    return true;
}

void QueuePostQuit(int exitCode) {
    std::lock_guard<std::mutex> exists(queueExists);
    if (queue == nullptr) return;
    std::lock_guard<std::mutex> guard(queue->lock);
    // kMessageQuit outranks what is still queued: the window it was meant for is gone.
    queue->quit = true;
    queue->quitCode = exitCode;
    Wake(*queue);
}

int QueueGet(Message* message) {
    // Only the main thread reads and only it destroys the queue, so the
    // pointer stays valid for the whole call.
    Queue* q;
    {
        std::lock_guard<std::mutex> exists(queueExists);
        q = queue;
    }
    if (q == nullptr || message == nullptr) {
        LastErrorSet(kErrorInvalidWindowHandle);
        return -1;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(q->lock);
            if (q->quit) {
                *message = {kMessageQuit, static_cast<uintptr_t>(q->quitCode), 0};
                return 0;
            }
            if (!q->posted.empty()) {
                *message = q->posted.front();
                q->posted.pop_front();
                return 1;
            }
        }
        // Sleeps: the worker's accept re-arms the watch, and the system
        // wakes the loop when a connection waits behind it.
        epoll_event events[16];
        const int n = epoll_wait(q->epollFd, events, 16, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            LastErrorSet(errno);
            return -1;
        }
        std::lock_guard<std::mutex> guard(q->lock);
        for (int i = 0; i < n; ++i) Collect(*q, events[i]);
    }
}

bool QueueSetTimer(uintptr_t id, unsigned intervalMs) {
    std::lock_guard<std::mutex> exists(queueExists);
    if (queue == nullptr) {
        LastErrorSet(kErrorInvalidWindowHandle);
        return false;
    }
    std::lock_guard<std::mutex> guard(queue->lock);
    int fd;
    auto existing = queue->timers.find(id);
    bool created = existing == queue->timers.end();
    if (created) {
        fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (fd < 0) {
            LastErrorSet(errno);
            return false;
        }
    } else {
        fd = existing->second;  // setting an existing id restarts it with the new interval
    }
    if (intervalMs == 0) intervalMs = 1;
    itimerspec period{};
    period.it_interval.tv_sec = intervalMs / 1000;
    period.it_interval.tv_nsec = static_cast<long>(intervalMs % 1000) * 1000000L;
    period.it_value = period.it_interval;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = Tag(Source::Timer, fd);
    if (timerfd_settime(fd, 0, &period, nullptr) != 0 ||
        (created && epoll_ctl(queue->epollFd, EPOLL_CTL_ADD, fd, &event) != 0)) {
        int error = errno;
        if (created) close(fd);
        LastErrorSet(error);
        return false;
    }
    queue->timers[id] = fd;
    queue->timerIds[fd] = id;
    return true;
}

bool QueueKillTimer(uintptr_t id) {
    std::lock_guard<std::mutex> exists(queueExists);
    if (queue == nullptr) {
        LastErrorSet(kErrorInvalidWindowHandle);
        return false;
    }
    std::lock_guard<std::mutex> guard(queue->lock);
    auto timer = queue->timers.find(id);
    if (timer == queue->timers.end()) {
        LastErrorSet(EINVAL);
        return false;
    }
    epoll_ctl(queue->epollFd, EPOLL_CTL_DEL, timer->second, nullptr);
    close(timer->second);
    queue->timerIds.erase(timer->second);
    queue->timers.erase(timer);
    RemoveQueued(*queue, kMessageTimer, id);
    return true;
}

bool QueueWatchAccept(SocketHandle listener, uint32_t message, unsigned backOffMs) {
    if (!SocketSetBlocking(listener, false)) return false;
    std::lock_guard<std::mutex> exists(queueExists);
    if (queue == nullptr) {
        LastErrorSet(kErrorInvalidWindowHandle);
        return false;
    }
    std::lock_guard<std::mutex> guard(queue->lock);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = Tag(Source::Socket, listener);
    int op = queue->watches.count(listener) ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(queue->epollFd, op, listener, &event) != 0) {
        LastErrorSet(WinsockErrorFromErrno(errno, false));
        return false;
    }
    if (queue->watches.count(listener) == 0) {
        // A new watch has nothing on its way yet.
        if (listener >= kWatchMapBits) {
            queue->highInFlight.try_emplace(listener, 0);
        } else {
            inFlightMap[listener].store(0);
        }
    }
    queue->watches[listener] = Watch{message, backOffMs};
    MarkWatched(listener, true);
    return true;
}

bool QueueDeferAccept(SocketHandle listener) {
    if (!MayBeWatched(listener)) return false;
    std::lock_guard<std::mutex> exists(queueExists);
    if (queue == nullptr) return false;
    std::lock_guard<std::mutex> guard(queue->lock);
    std::atomic<int>* inFlight = InFlight(*queue, listener);
    if (inFlight == nullptr) return false;
    // Withdrawn only while another is on its way: that one's accept re-arms
    // the watch, which then counts this connection again.
    int current = inFlight->load();
    while (current > 1) {
        if (inFlight->compare_exchange_weak(current, current - 1)) return true;
    }
    return false;
}

void QueueUnwatch(SocketHandle s) {
    if (!MayBeWatched(s)) return;
    std::lock_guard<std::mutex> exists(queueExists);
    if (queue == nullptr) return;
    std::lock_guard<std::mutex> guard(queue->lock);
    auto watch = queue->watches.find(s);
    if (watch == queue->watches.end()) return;
    epoll_ctl(queue->epollFd, EPOLL_CTL_DEL, s, nullptr);
    // A notification already queued would name a descriptor that may be reused.
    RemoveQueued(*queue, watch->second.message, static_cast<uintptr_t>(s));
    queue->deferred.erase(s);
    queue->watches.erase(watch);
    queue->highInFlight.erase(s);
    MarkWatched(s, false);
}

bool QueueTakeStopRequests(bool serviceMode) {
    // Blocked for this thread too, in case the process did not block them
    // before its first thread.
    StopRequestsHold();
    // In service mode SIGTERM belongs to the service dispatcher.
    sigset_t mapped;
    sigemptyset(&mapped);
    sigaddset(&mapped, SIGINT);
    sigaddset(&mapped, SIGHUP);
    if (!serviceMode) sigaddset(&mapped, SIGTERM);

    std::lock_guard<std::mutex> exists(queueExists);
    if (queue == nullptr) {
        LastErrorSet(kErrorInvalidWindowHandle);
        return false;
    }
    std::lock_guard<std::mutex> guard(queue->lock);
    int fd = signalfd(queue->signalFd, &mapped, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        LastErrorSet(errno);
        return false;
    }
    if (queue->signalFd < 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = Tag(Source::Signal, fd);
        if (epoll_ctl(queue->epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
            int error = errno;
            close(fd);
            LastErrorSet(error);
            return false;
        }
        queue->signalFd = fd;
    }
    return true;
}

}  // namespace platform
