// Request bodies cannot fill the temporary directory's disk: the real binary
// runs with its TempDir on a small file system of its own (an 8 MiB tmpfs in
// a mount namespace), so the free space is known. A body that would leave
// less than the reserve is refused before it is read, bodies stored at the
// same time count together, and a disk that fills while a body is written
// fails that request and leaves no file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "http/cgi/body_space.h"
#include "support/loopback_peer.h"
#include "support/test_server.h"
#include "support/test_site.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

TEST(FreeSpaceReserve, IsFivePercentAtMostOneGibibyte) {
    EXPECT_EQ(FreeSpaceReserve(8 * kMiB), 8 * kMiB / 20);
    EXPECT_EQ(FreeSpaceReserve(20 * 1024 * kMiB), 1024 * kMiB);
    EXPECT_EQ(FreeSpaceReserve(2000 * 1024 * kMiB), 1024 * kMiB);
    EXPECT_EQ(FreeSpaceReserve(0), 0u);
}

std::string Post(uint64_t length, const std::string& start = "") {
    return "POST /echo.exe HTTP/1.0\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + start;
}

class BodySpaceTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::system("unshare --user --map-root-user --mount true 2>/dev/null") != 0)
            GTEST_SKIP() << "no user and mount namespaces here: the small temporary file system cannot be made";
        fs::create_directories(site.tempDir);
        site.CopyIntoHtml(ExamplePath("echo.exe"), "echo.exe");
        // Named like the binary, so the instance stays the same.
        const std::string wrapper = site.root + "/bin/korvane";
        fs::create_directories(site.root + "/bin");
        std::ofstream(wrapper) << "#!/bin/sh\n"
                               << "exec unshare --user --map-root-user --mount sh -c "
                               << "'mount -t tmpfs -o size=8m korvane-temp \"$0\" && exec \"$@\"' " << site.tempDir
                               << " " << KORVANE_BINARY << " \"$@\"\n";
        fs::permissions(wrapper, fs::perms::owner_all);
        server = std::make_unique<TestServer>(site);
        server->executable = wrapper;
        ASSERT_TRUE(server->Start()) << server->Output();
        // The server's view of its temporary directory, mount included.
        tempDir = "/proc/" + std::to_string(server->pid) + "/root" + site.tempDir;
    }

    // The names in the server's temporary directory.
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(tempDir, error)) names.push_back(entry.path().filename());
        return names;
    }

    bool WaitForTempFiles(size_t count) const {
        for (int i = 0; i < 1000 && TempFiles().size() != count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return TempFiles().size() == count;
    }

    TestSite site{"korvane"};
    std::unique_ptr<TestServer> server;
    std::string tempDir;
};

TEST_F(BodySpaceTest, BodyTooLargeForTheDiskIsRefusedBeforeItIsRead) {
    // Nothing of the body is sent: the answer must not wait for it.
    HttpResponse refused = server->Request(Post(2147483647), 10000);
    EXPECT_EQ(refused.statusLine, "HTTP/1.0 413 Request Entity Too Large") << refused.raw;
    EXPECT_NE(refused.body.find("Request Entity Too Large"), std::string::npos);
    EXPECT_TRUE(server->WaitForLog("CGI request body of 2147483647 bytes refused: ")) << site.ReadEventLog();
    EXPECT_NE(site.ReadEventLog().find(" kept in reserve."), std::string::npos);
    EXPECT_TRUE(TempFiles().empty());

    // A body that fits is served as ever.
    HttpResponse served = server->Request(Post(3, "abc"));
    EXPECT_EQ(served.status, 200) << served.raw;
    EXPECT_EQ(served.body, "abc");
}

TEST_F(BodySpaceTest, BodiesStoredAtTheSameTimeCountTogether) {
    // 5 MiB of the 8 fit above the reserve of 5 %; a second 5 MiB does not
    // while the first is still being stored, a small one does.
    const int first = server->Connect();
    ASSERT_GE(first, 0);
    ASSERT_TRUE(SendText(first, Post(5 * kMiB, std::string(1024, 'a'))));
    ASSERT_TRUE(WaitForTempFiles(1));
    EXPECT_EQ(server->Request(Post(5 * kMiB), 10000).status, 413);
    HttpResponse small = server->Request(Post(3, "abc"));
    EXPECT_EQ(small.status, 200) << small.raw;

    ASSERT_TRUE(SendText(first, std::string(5 * kMiB - 1024, 'a')));
    HttpResponse whole = ParseResponse(ReceiveUntilClose(first, 30000));
    close(first);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.Header("X-Input-Bytes"), std::to_string(5 * kMiB));
    // Stored and done: the room is free for the next one.
    ASSERT_TRUE(WaitForTempFiles(0));
    const std::string body(5 * kMiB, 'b');
    HttpResponse second = server->Request(Post(body.size(), body), 30000);
    EXPECT_EQ(second.status, 200);
    EXPECT_TRUE(second.body == body);
}

TEST_F(BodySpaceTest, DiskThatFillsWhileABodyIsStoredFailsThatRequestCleanly) {
    const int client = server->Connect();
    ASSERT_GE(client, 0);
    ASSERT_TRUE(SendText(client, Post(5 * kMiB, std::string(1024, 'a'))));
    ASSERT_TRUE(WaitForTempFiles(1));
    // Something else takes most of the disk after the body was let in.
    {
        std::ofstream filler(tempDir + "/filler", std::ios::binary);
        const std::string block(kMiB, 'f');
        for (int i = 0; i < 6 && filler; ++i) filler << block;
    }
    SendText(client, std::string(5 * kMiB - 1024, 'a'));  // the server may stop reading
    HttpResponse failed = ParseResponse(ReceiveUntilClose(client, 30000));
    close(client);
    EXPECT_EQ(failed.status, 500) << failed.raw;
    EXPECT_TRUE(server->WaitForLog("Could not create CGI input file, error code 28.")) << site.ReadEventLog();
    // Only the filler is left; once it is gone, bodies are stored again.
    EXPECT_TRUE(WaitForTempFiles(1));
    EXPECT_EQ(TempFiles(), std::vector<std::string>{"filler"});
    fs::remove(tempDir + "/filler");
    const std::string body(kMiB, 'c');
    HttpResponse served = server->Request(Post(body.size(), body), 30000);
    EXPECT_EQ(served.status, 200);
    EXPECT_TRUE(served.body == body);
}

}  // namespace
