// Per-connection buffering: blocks, prefixes, growth, and many connections
// logging at once.
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/connection_log.h"
#include "log/event_log.h"
#include "log/log.h"
#include "support/log_test_util.h"

namespace {

// Runs ConnectionLog objects against one EventLog in a scratch directory and compares the bytes of
// the log file before and after. Lines and raw bytes collect in the connection and reach the file
// when it ends, so most tests keep the connection in an inner block and read the file once that
// block has closed. The fake clock stands still at the moment spelled out in kStamp, which lets
// expected text be written byte for byte. The last test shares the log between threads and looks
// at how their lines lie in the file.
const char kStamp[] = "[Mon 2024-01-01 12:00:00] ";

// Member order matters: the zone, language and level are in force before the constructor body
// builds the log, and the log, declared last, is destroyed first, while its clock and directory
// still exist.
class ConnectionLogTest : public ::testing::Test {
protected:
    ConnectionLogTest() {
        // Must come before the log is built, because the starting banner is stamped from this
        // clock.
        clock.now = LocalSeconds(2024, 1, 1, 12, 0, 0);
        log = std::make_unique<EventLog>(dir.path.c_str(), "Korvane.log", "KV", "None", 0, &clock);
    }
    std::string Contents() const { return ReadFileText(dir.File("Korvane.log")); }

    ScopedEnv zone{"TZ", "UTC0"};
    ScopedEnv language{"LC_ALL", "C"};
    ScopedLogLevel level{2};
    ScratchDir dir;
    FakeClock clock;
    std::unique_ptr<EventLog> log;
};

// Below level 1 and above it lines wait for the end of the connection;
// at exactly 1 each goes to the file at once.
TEST_F(ConnectionLogTest, LinesAreHeldUntilTheEndExceptAtLevelOne) {
    for (int configured : {0, 1, 2}) {
        SCOPED_TRACE("LogLevel " + std::to_string(configured));
        ScopedLogLevel scoped(configured);
        // The rounds share one file that keeps growing, so each round compares against what was
        // there when it began.
        std::string before = Contents();
        {
            ConnectionLog connection(log.get(), &clock);
            connection.SetPrefix("3");
            LogText(&connection, 4, "line one");
            connection.WriteRaw("raw bytes\r\n", 11);
            // Read while the connection is still alive: growth here can only come from lines that
            // did not wait.
            bool seen = Contents().size() > before.size();
            EXPECT_EQ(seen, configured == 1);
        }
        // Raw bytes get neither stamp nor prefix nor line end; the CR LF after them is part of
        // what was passed in.
        EXPECT_EQ(Contents(), before + kStamp + "[3] line one\r\nraw bytes\r\n");
    }
}

TEST_F(ConnectionLogTest, AConnectionThatLogsNothingAddsNothing) {
    std::string before = Contents();
    {
        ConnectionLog connection(log.get(), &clock);
        connection.SetPrefix("9");
        // Level 1 is under the fixture's level 2, so the connection ends with nothing to write,
        // not even an empty line.
        LogText(&connection, 1, "below the level");
    }
    EXPECT_EQ(Contents(), before);
}

TEST_F(ConnectionLogTest, PrefixIsCutTo63CharactersAndEmptyClearsIt) {
    std::string before = Contents();
    {
        ConnectionLog connection(log.get(), &clock);
        connection.SetPrefix(std::string(100, 'p').c_str());
        LogText(&connection, 2, "long prefix");
        connection.SetPrefix("");
        LogText(&connection, 2, "no prefix");
    }
    // The 63 characters include the opening bracket: "[" and 62 of the 100 letters fit, and the
    // closing "] " is cut off with the rest, so the text follows directly.
    EXPECT_EQ(Contents(), before + kStamp + "[" + std::string(62, 'p') + "long prefix\r\n" + kStamp +
                              "no prefix\r\n");
}

TEST_F(ConnectionLogTest, BufferGrowsPastManyBlocksWithoutLosingBytes) {
    std::string before = Contents();
    std::string expected;
    {
        ConnectionLog connection(log.get(), &clock);
        connection.SetPrefix("12");
        for (int i = 0; i < 30; ++i) {
            // A different letter and number per line make a lost, repeated or swapped piece
            // visible; together the lines come to over 21,000 bytes.
            std::string text = std::to_string(i) + std::string(700, static_cast<char>('a' + i % 26));
            LogText(&connection, 2, "%s", text.c_str());
            expected += std::string(kStamp) + "[12] " + text + "\r\n";
        }
        // A single write far larger than one line must fit in as well, behind what is already
        // held.
        std::string bulk(10000, 'r');
        connection.WriteRaw(bulk.data(), static_cast<int>(bulk.size()));
        expected += bulk;
    }
    EXPECT_EQ(Contents(), before + expected);
}

TEST_F(ConnectionLogTest, WithoutATargetLinesAreDropped) {
    std::string before = Contents();
    {
        // At level 1 lines go out at once, so the null target is met on the direct path, then by
        // Flush and by the destructor.
        ScopedLogLevel scoped(1);
        ConnectionLog connection(nullptr, &clock);
        LogText(&connection, 2, "nowhere");
        connection.WriteRaw("nowhere", 7);
        connection.Flush();
    }
    EXPECT_EQ(Contents(), before);
}

// Sixteen connections log at the same moment; each one's lines must stand
// together, in order.
TEST_F(ConnectionLogTest, EachConnectionsLinesStandTogether) {
    constexpr int kThreads = 16;
    constexpr int kLines = 40;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ConnectionLog connection(log.get(), &clock);
            connection.SetPrefix(std::to_string(t + 1).c_str());
            // Holds the threads until the last has its connection ready, so that their logging
            // overlaps.
            start.arrive_and_wait();
            for (int i = 0; i < kLines; ++i) {
                LogText(&connection, 2, "connection %d line %d", t + 1, i);
                // A direct event-log line in between must not split a block.
                if (i == kLines / 2) LogText(log.get(), 2, "direct from %d", t + 1);
                std::this_thread::yield();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::vector<std::string> lines = Lines(Contents());
    std::map<int, std::vector<size_t>> positions;  // connection -> line numbers
    int direct = 0;
    for (size_t n = 0; n < lines.size(); ++n) {
        int connection = 0, index = 0;
        // Skips the 26 characters of the stamp. The prefix number is read but not counted, hence 2
        // for a match; direct lines carry no prefix and fall to the next branch.
        if (std::sscanf(lines[n].c_str() + sizeof kStamp - 1, "[%*d] connection %d line %d", &connection,
                        &index) == 2) {
            // The count of lines found so far is the index due next, so a line missing, doubled or
            // out of order stops here.
            ASSERT_EQ(static_cast<int>(positions[connection].size()), index) << lines[n];
            positions[connection].push_back(n);
        } else if (lines[n].find("] direct from ") != std::string::npos) {
            ++direct;
        }
    }
    EXPECT_EQ(direct, kThreads);
    ASSERT_EQ(positions.size(), static_cast<size_t>(kThreads));
    for (const auto& [connection, at] : positions) {
        ASSERT_EQ(at.size(), static_cast<size_t>(kLines)) << "connection " << connection;
        // Forty adjacent lines span 39 positions; one foreign line among them would make it 40.
        EXPECT_EQ(at.back() - at.front(), static_cast<size_t>(kLines - 1)) << "connection " << connection;
    }
}

}  // namespace
