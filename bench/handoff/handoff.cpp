// The accept hand-off alone: the real message queue, worker pool and
// connection accept, with a handler that accepts and closes at once, and
// client threads that connect, wait for the close and connect again. Shows
// how many connections per second the main thread and the pool can carry
// before any request work is done.
//
//   handoff <seconds> <client threads> <server cpus> <client cpus>
//   (cpu lists as taskset takes them: 0-6 or 0,1,2)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http/http_connection.h"
#include "net/listener_set.h"
#include "net/worker_pool.h"
#include "platform/message_queue.h"
#include "platform/process_info.h"
#include "platform/socket.h"

namespace {

cpu_set_t ParseCpus(const char* text) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string list = text;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(at, end - at);
        size_t dash = item.find('-');
        int first = std::atoi(item.c_str());
        int last = dash == std::string::npos ? first : std::atoi(item.c_str() + dash + 1);
        for (int c = first; c <= last; ++c) CPU_SET(c, &set);
        at = end + 1;
    }
    return set;
}

std::atomic<bool> running{true};
std::atomic<long> connections{0};

void Client(uint16_t port, cpu_set_t cpus) {
    pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (running.load()) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            char byte;
            while (::recv(fd, &byte, 1, 0) > 0) {
            }
            connections.fetch_add(1);
        }
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <seconds> <client threads> <server cpus> <client cpus>\n", argv[0]);
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    const int clients = std::atoi(argv[2]);
    cpu_set_t serverCpus = ParseCpus(argv[3]);
    cpu_set_t clientCpus = ParseCpus(argv[4]);
    pthread_setaffinity_np(pthread_self(), sizeof serverCpus, &serverCpus);

    platform::StopRequestsHold();
    if (!platform::QueueCreate("korvane", nullptr)) return 1;
    platform::SocketHandle listener = platform::SocketCreateTcp();
    uint16_t port = 0;
    if (!platform::SocketBind(listener, platform::kLoopbackAddress, 0) || !platform::SocketListen(listener) ||
        !platform::SocketLocalAddress(listener, nullptr, &port) ||
        !platform::QueueWatchAccept(listener, WM_SOCKET_NOTIFY, ServerTimings().acceptBackOffMs))
        return 1;

    // The worker threads inherit the main thread's processors.
    auto pool = new WorkerPool(4, 512, ServerTimings(), [](platform::SocketHandle s) {
        HttpConnection connection;
        if (connection.Accept(s, nullptr, true)) connection.Close();
    });

    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) threads.emplace_back(Client, port, clientCpus);
    std::thread timer([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        long start = connections.load();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        long done = connections.load() - start;
        std::printf("%.0f connections/s\n", static_cast<double>(done) / seconds);
        running.store(false);
        platform::QueuePostQuit(0);
    });

    platform::Message message;
    long busy = 0;
    while (platform::QueueGet(&message) > 0) {
        const auto listener = static_cast<platform::SocketHandle>(message.wParam);
        if (message.message == WM_SOCKET_NOTIFY && !pool->Dispatch(listener)) {
            SendServerBusy(listener);
            ++busy;
        }
    }
    timer.join();
    // The clients still waiting for a close get it from the pool's last
    // accepts; the listener's close ends the rest.
    platform::SocketClose(listener);
    for (std::thread& t : threads) t.join();
    delete pool;
    platform::QueueDestroy();
    if (busy > 0) std::printf("%ld busy replies\n", busy);
    return 0;
}
