// Byte counts beyond 2 GiB, against the real binary: a client that keeps
// sending after its request, and a download of a file larger than that,
// each still get their access-log line with the right counts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "served_site.h"

namespace {

constexpr int64_t kTwoGiB = int64_t{1} << 31;

class LargeCounts : public ServedSite {
protected:
    void SetUp() override { ASSERT_TRUE(StartServer()); }
};

TEST_F(LargeCounts, MoreThan2GiBReceivedAfterARequestStillGetsItsRecord) {
    const int fd = SendRequest("GET /index.html?after-2GiB HTTP/1.0\r\n\r\n");
    ASSERT_GE(fd, 0);
    // What the server drains after its response: 2 GiB and 4 KiB more.
    const std::string block(1 << 20, 'z');
    int64_t sent = 0;
    const int64_t total = kTwoGiB + 4096;
    std::string response;
    std::thread reader([&] { response = ReceiveUntilClose(fd, 120000); });
    while (sent < total) {
        const size_t piece = static_cast<size_t>(std::min<int64_t>(total - sent, static_cast<int64_t>(block.size())));
        const ssize_t n = send(fd, block.data(), piece, MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << "after " << sent << " bytes";
        sent += n;
    }
    shutdown(fd, SHUT_WR);
    reader.join();
    close(fd);
    EXPECT_EQ(ParseResponse(response).status, 200);
    EXPECT_TRUE(site.WaitForAccessLog("\"GET /index.html?after-2GiB HTTP/1.0\" 200 " +
                                          std::to_string(std::string(kNormalPage).size()) + "\r\n",
                                      20000))
        << site.ReadAccessLog();
    EXPECT_TRUE(ServesNormalRequest());
}

TEST_F(LargeCounts, DownloadOfMoreThan2GiBIsCountedInFull) {
    // A sparse file: 2 GiB and 1 MiB of zeros without the disk space.
    const int64_t size = kTwoGiB + (1 << 20);
    const std::string path = site.htmlDir + "/large.bin";
    const int file = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(ftruncate(file, size), 0);
    close(file);

    const int fd = SendRequest("GET /large.bin HTTP/1.0\r\n\r\n");
    ASSERT_GE(fd, 0);
    std::string head;
    int64_t received = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (head.find("\r\n\r\n") == std::string::npos) {
            head.append(buffer, static_cast<size_t>(n));
            const size_t end = head.find("\r\n\r\n");
            if (end != std::string::npos) received = static_cast<int64_t>(head.size() - end - 4);
        } else {
            received += n;
        }
    }
    close(fd);
    ASSERT_NE(head.find("\r\nContent-Length: " + std::to_string(size) + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(received, size);
    EXPECT_TRUE(site.WaitForAccessLog("\"GET /large.bin HTTP/1.0\" 200 " + std::to_string(size) + "\r\n", 20000))
        << site.ReadAccessLog();
    const size_t headBytes = head.find("\r\n\r\n") + 4;
    EXPECT_TRUE(server->WaitForLog("Connection completed successfully, " +
                                   std::to_string(size + static_cast<int64_t>(headBytes)) + " bytes transferred."))
        << site.ReadEventLog();
    unlink(path.c_str());
}

}  // namespace
