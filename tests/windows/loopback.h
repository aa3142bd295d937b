#pragma once
// A listening socket on 127.0.0.1 opened through the layer, as the server
// opens its own, and plain Winsock clients for it, for the Windows tests.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <cstdint>
#include <vector>

#include "platform/socket.h"

// A connected client socket (INVALID_SOCKET on failure, which the test reports).
inline SOCKET ConnectLoopback(uint16_t port) {
    SOCKET c = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = ::htons(port);
    a.sin_addr.s_addr = platform::kLoopbackAddress;
    EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << ::WSAGetLastError();
    return c;
}

struct LoopbackListener {
    platform::SocketHandle socket = platform::SocketCreateTcp();
    uint16_t port = 0;
    std::vector<SOCKET> clients;  // those Connect made, closed with the listener

    LoopbackListener() {
        EXPECT_NE(socket, platform::kInvalidSocket);
        EXPECT_TRUE(platform::SocketBind(socket, platform::kLoopbackAddress, 0));
        EXPECT_TRUE(platform::SocketListen(socket));
        EXPECT_TRUE(platform::SocketLocalAddress(socket, nullptr, &port));
    }
    ~LoopbackListener() {
        for (SOCKET c : clients) ::closesocket(c);
        platform::SocketClose(socket);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    void Connect() { clients.push_back(ConnectLoopback(port)); }
};
