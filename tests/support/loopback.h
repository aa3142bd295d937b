#pragma once
// A real TCP connection on a loopback address: a listener on port 0 and a
// client connected to it, for tests that need a socket with a local
// address or a peer to talk to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

struct Loopback {
    int listener = -1;
    int client = -1;
    uint16_t port = 0;

    // Listens on address (e.g. "127.0.0.2") and connects a client to it;
    // the caller accepts the connection from listener.
    explicit Loopback(const char* address = "127.0.0.1") {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = inet_addr(address);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
            listen(listener, 4) != 0)
            return;
        socklen_t length = sizeof where;
        getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length);
        port = ntohs(where.sin_port);
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
            close(client);
            client = -1;
        }
    }
    ~Loopback() {
        if (client >= 0) close(client);
        if (listener >= 0) close(listener);
    }
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

    bool SendAll(const std::string& data) const {
        size_t sent = 0;
        while (sent < data.size()) {
            ssize_t n = send(client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // Everything until the peer closes.
    std::string ReceiveAll() const {
        std::string data;
        char chunk[4096];
        ssize_t n;
        while ((n = recv(client, chunk, sizeof chunk, 0)) > 0) data.append(chunk, static_cast<size_t>(n));
        return data;
    }
    void CloseClient() {
        if (client >= 0) close(client);
        client = -1;
    }
};
