// Storage that changes under a running server: the log directory removed
// and brought back, the hive deleted or overwritten with garbage, and the
// writer of the hive killed in the middle of its writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "platform/hive.h"
#include "platform/hive_text.h"
#include "process_figures.h"
#include "served_site.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;

namespace {

const char kWebServerKey[] = "SOFTWARE\\Mirevant\\korvane\\WebServer";

// Polls until the file holds text; false on time-out.
bool WaitForFileText(const std::string& path, const std::string& text, int timeoutMs) {
    return WaitUntil([&] { return ReadFileText(path).find(text) != std::string::npos; }, timeoutMs, 50);
}

class Storage : public ServedSite {};

// Removes the log directory under the running server, serves requests
// without it, brings it back, and serves until the log file holds a line
// made after that (the timer looks at the logs every 5 s); false when none
// came within 15 s.
class LogDirectoryRemoved : public ServedSite {
protected:
    bool LoggingResumes(const std::string& logFile, const std::string& line) {
        if (!StartServer() || !ServesNormalRequest()) return false;
        fs::remove_all(site.logDir);
        for (int i = 0; i < 20; ++i) {
            if (!ServesNormalRequest()) return false;
        }
        fs::create_directory(site.logDir);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 150; ++i) {
            if (!ServesNormalRequest()) return false;
            if (ReadFileText(site.logDir + "/" + logFile).find(line) != std::string::npos) {
                ReportFigure("ms_until_logging_resumed", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             std::chrono::steady_clock::now() - start)
                                                             .count());
                return server->Running();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

TEST_F(LogDirectoryRemoved, EventLogResumesWhenTheDirectoryIsBack) {
    EXPECT_TRUE(LoggingResumes("Korvane.log", "Requested URL: /index.html")) << site.ReadEventLog();
}

TEST_F(LogDirectoryRemoved, AccessLogResumesWhenTheDirectoryIsBack) {
    EXPECT_TRUE(LoggingResumes("HTTP.LOG", "\"GET /index.html HTTP/1.0\" 200")) << site.ReadAccessLog();
}

// The hive deleted, then overwritten with garbage, then cut in half while
// the server runs: it keeps serving. A lost hive (deleted, or garbage that
// is no hive text) is not replaced by defaults: the server goes on with the
// settings it read last and writes nothing in the hive's place. Half a hive
// is a readable one: the values beyond the cut come back with their
// defaults, as deleted values do. A hive put back is read again.
TEST_F(Storage, HiveDeletedOrCorruptedWhileServing) {
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(ServesNormalRequest());
    const std::string good = ReadFileText(site.hivePath);

    ASSERT_TRUE(fs::remove(site.hivePath));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(ServesNormalRequest()) << "after the deletion, request " << i;
    EXPECT_FALSE(fs::exists(site.hivePath)) << "defaults were written in the place of the lost hive";
    ASSERT_TRUE(server->WaitForLog("cannot be used: the file does not exist")) << site.ReadEventLog();

    std::string garbage = "\x01\xff\xfe garbage [not a key\n\"Auth\"=dword:zz\n";
    garbage.push_back('\0');
    std::mt19937 random(7);
    for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>(random() & 0xff));
    std::ofstream(site.hivePath, std::ios::binary | std::ios::trunc) << garbage;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(ServesNormalRequest()) << "after the corruption, request " << i;
    EXPECT_EQ(ReadFileText(site.hivePath), garbage) << "the server wrote into the garbage";

    // Half a file: cut in the middle of a line.
    std::ofstream(site.hivePath, std::ios::binary | std::ios::trunc) << good.substr(0, good.size() / 2);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(ServesNormalRequest()) << "after the cut, request " << i;
    ASSERT_TRUE(WaitForFileText(site.hivePath, "\"Auth\"=\"\"", 5000)) << ReadFileText(site.hivePath);
    ASSERT_TRUE(server->WaitForLog(site.hivePath + " can be read again")) << site.ReadEventLog();

    std::ofstream(site.hivePath, std::ios::binary | std::ios::trunc) << good;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(ServesNormalRequest()) << "after the restore, request " << i;
    EXPECT_TRUE(server->Running());
}

// Temporary copies of the hive beside it.
int StrayTemporaries(const std::string& hivePath) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(hivePath).parent_path())) {
        count += entry.path().filename().string().rfind(".registry.reg.", 0) == 0;
    }
    return count;
}

// A writer in a loop, killed with SIGKILL a hundred times at random moments:
// after every kill the hive is one complete file, as a writer makes it,
// and holds every value whose write had returned before the kill.
TEST(HiveWriterKilled, HundredKillsLoseNothing) {
    TestSite site;
    site.SetString("WebServer", "Seeded", "yes");
    const std::string payload(512, 'v');
    // How long one write takes here, to spread the kills over a write.
    const auto timed = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) site.SetString("WebServer", "Timing", std::to_string(i));
    const long writeMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - timed).count() / 10;
    ReportFigure("microseconds_per_write", writeMicros);
    std::mt19937 random(12345);
    int confirmed = -1;  // highest value index whose write returned
    int kills = 0;
    int cutShort = 0;  // kills that left a write's temporary file behind
    for (; kills < 100; ++kills) {
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const int first = confirmed + 1;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            setenv("KORVANE_REGISTRY", site.hivePath.c_str(), 1);
            for (int i = first;; ++i) {
                if (!platform::HiveSetValue(kWebServerKey, "V" + std::to_string(i), platform::kHiveTypeText,
                                            payload + std::to_string(i) + '\0'))
                    _exit(3);
                if (write(pipeEnds[1], &i, sizeof i) != sizeof i) _exit(4);
            }
        }
        close(pipeEnds[1]);
        // Once the writer has written once, the kill comes at a random point
        // of its next writes.
        int index;
        ASSERT_EQ(read(pipeEnds[0], &index, sizeof index), static_cast<ssize_t>(sizeof index));
        confirmed = index;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (2 * writeMicros + 1)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
        while (read(pipeEnds[0], &index, sizeof index) == sizeof index) confirmed = index;
        close(pipeEnds[0]);
        // Each is the temporary copy of the write this kill cut short.
        cutShort += StrayTemporaries(site.hivePath) > 0;

        const std::string text = ReadFileText(site.hivePath);
        const platform::HiveDocument document = platform::ParseHive(text);
        // Complete: exactly what a writer formats, to the last line.
        ASSERT_EQ(platform::FormatHive(document), text) << "after kill " << kills;
        const platform::HiveKey* key = document.FindKey(kWebServerKey);
        ASSERT_NE(key, nullptr) << "after kill " << kills;
        ASSERT_NE(key->FindValue("Seeded"), nullptr) << "after kill " << kills;
        for (int i = 0; i <= confirmed; ++i) {
            const platform::HiveValue* value = key->FindValue("V" + std::to_string(i));
            ASSERT_NE(value, nullptr) << "value " << i << " lost after kill " << kills;
            ASSERT_EQ(value->bytes, payload + std::to_string(i) + '\0');
        }
    }
    ReportFigure("kills", kills);
    ReportFigure("values_confirmed", confirmed + 1);
    ReportFigure("writes_cut_short", cutShort);
    // Kills that cut a write short leave its temporary file: without any,
    // no kill hit a write and the test proved nothing.
    EXPECT_GT(cutShort, 0);
    // The next writer clears what the killed ones left.
    site.SetString("WebServer", "After", "kills");
    EXPECT_EQ(StrayTemporaries(site.hivePath), 0);
}

}  // namespace
