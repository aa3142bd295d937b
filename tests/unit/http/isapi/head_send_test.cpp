// The head an extension sends through ServerSupportFunction leaves at once:
// what the extension does before its next write is its own, so nothing of
// the head may wait in the socket for data that comes later.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <string>

#include "http/http_connection.h"
#include "http/isapi/control_block.h"
#include "support/loopback_peer.h"

namespace {

// Bytes the socket holds that have not been sent yet.
int Unsent(platform::SocketHandle s) {
    int bytes = -1;
    return ioctl(s, SIOCOUTQNSD, &bytes) == 0 ? bytes : -1;
}

std::string Receive(int fd, size_t size) {
    std::string data;
    char chunk[512];
    while (data.size() < size && WaitReadable(fd, 10000)) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        data.append(chunk, static_cast<size_t>(n));
    }
    return data;
}

TEST(ExtensionHead, LeavesAtOnceForBothRequestCodes) {
    const std::string header = "Content-Type: text/plain\r\n\r\n";
    HSE_SEND_HEADER_EX_INFO info{};
    info.pszStatus = "404 Not Found";
    info.cchStatus = 13;
    info.pszHeader = header.c_str();
    info.cchHeader = static_cast<DWORD>(header.size());
    struct Case {
        DWORD request;
        void* buffer;
        const char* dataType;
        std::string head;
    };
    const Case cases[] = {
        {HSE_REQ_SEND_RESPONSE_HEADER, const_cast<char*>("200 OK"), header.c_str(), "HTTP/1.0 200 OK\r\n" + header},
        {HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, nullptr, "HTTP/1.0 404 Not Found\r\n" + header},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.request);
        LoopbackListener listener;
        ASSERT_NE(listener.socket, platform::kInvalidSocket);
        int client = ConnectLoopback(listener.port);
        ASSERT_GE(client, 0);
        HttpConnection connection;
        ASSERT_TRUE(connection.Accept(listener.socket, nullptr, true));
        connection.SetTimeouts(10000, 10000);

        EXPECT_TRUE(ServerSupportFunction(&connection, test.request, test.buffer, nullptr,
                                          reinterpret_cast<LPDWORD>(const_cast<char*>(test.dataType))));
        // The extension still works: the head is on its way all the same.
        EXPECT_EQ(Unsent(connection.socket), 0);
        EXPECT_EQ(Receive(client, test.head.size()), test.head);
        EXPECT_EQ(connection.headerBytes, static_cast<int>(test.head.size()));
        close(client);
    }
}

}  // namespace
