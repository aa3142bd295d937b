// The event log file: line format, levels, bounds and banners.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "log/connection_log.h"
#include "log/event_log.h"
#include "log/log.h"
#include "support/log_test_util.h"

namespace {

// Writes through LogText and LogMessage, both straight to an EventLog and by way of a
// ConnectionLog, and compares the resulting file with text spelled out in full. The log writes a
// starting banner when it opens its file and a stopping banner when it is destroyed, so expected
// contents begin with the one, and end with the other where the test destroys the log first. The
// log level is set before the log is built because the banners pass through the same filter as
// other lines. Bounds on text length differ between the two sinks, and tests of long text cover
// both.
const char kStamp[] = "[Mon 2024-01-01 12:00:00] ";
const char kStarting[] = "-----   Log file starting ---\r\n";
const char kStopping[] = "-----   Log file stopping ---\r\n";

// The log is not a member: tests choose their level first and then call MakeLog, or build a log of
// their own with another directory.
class EventLogTest : public ::testing::Test {
protected:
    EventLogTest() { clock.now = LocalSeconds(2024, 1, 1, 12, 0, 0); }

    std::unique_ptr<EventLog> MakeLog() {
        return std::make_unique<EventLog>(dir.path.c_str(), "Korvane.log", "KV", "None", 0, &clock);
    }
    std::string Contents() const { return ReadFileText(dir.File("Korvane.log")); }

    ScopedEnv zone{"TZ", "UTC0"};
    ScopedEnv language{"LC_ALL", "C"};
    ScratchDir dir;
    FakeClock clock;
};

TEST_F(EventLogTest, LinesCarryStampBlankPrefixAndCrLf) {
    ScopedLogLevel level(2);
    auto log = MakeLog();
    EXPECT_EQ(Contents(), std::string(kStamp) + kStarting);

    LogMessage(log.get(), 2, kMsgListeningOn, "127.0.0.1", 8080);
    {
        ConnectionLog connection(log.get(), &clock);
        connection.SetPrefix("17");
        LogMessage(&connection, 1, kMsgConnectionAccepted, "10.0.0.5");  // below the level
        LogMessage(&connection, 2, kMsgConnectionAccepted, "10.0.0.5");
        clock.now += 5;  // the stamp is the time of the call, not of the flush
        LogText(&connection, 4, "Requested URL: %s", "/index.html");
    }
    // Destroying the log writes the stopping banner. The clock has moved by then, so that banner
    // carries 12:00:05 while the starting one keeps 12:00:00.
    log.reset();
    EXPECT_EQ(Contents(), std::string(kStamp) + kStarting +
                              kStamp + "Listening on 127.0.0.1, port 8080...\r\n" +
                              kStamp + "[17] Connection accepted from 10.0.0.5.\r\n" +
                              "[Mon 2024-01-01 12:00:05] [17] Requested URL: /index.html\r\n" +
                              "[Mon 2024-01-01 12:00:05] " + kStopping);
}

// Which levels reach the file, banners (level 6) included.
TEST_F(EventLogTest, OnlyLinesAtOrAboveTheLogLevelAreWritten) {
    for (int configured : {0, 1, 2, 7}) {
        SCOPED_TRACE("LogLevel " + std::to_string(configured));
        ScopedLogLevel level(configured);
        // Starts the round with no file; lines left from a lower level would otherwise be found
        // again and counted as written.
        std::remove(dir.File("Korvane.log").c_str());
        auto log = MakeLog();
        EXPECT_TRUE(Exists(dir.File("Korvane.log")));  // created even when nothing is written
        for (int n = 1; n <= 6; ++n) LogText(log.get(), n, "text at level %d", n);
        LogText(nullptr, 6, "a null sink drops the line");
        LogMessage(nullptr, 6, kMsgExiting);
        log.reset();

        std::string text = Contents();
        for (int n = 1; n <= 6; ++n) {
            // The "] " in front is the end of the stamp and the CR LF closes the line, so the text
            // must stand alone on it.
            bool written = text.find("] text at level " + std::to_string(n) + "\r\n") != std::string::npos;
            EXPECT_EQ(written, n >= configured) << "level " << n;
        }
        // Banners have level 6, so they survive a setting of 6 and vanish at 7, which leaves the
        // file empty.
        EXPECT_EQ(text.find(kStarting) != std::string::npos, configured <= 6);
        EXPECT_EQ(text.find(kStopping) != std::string::npos, configured <= 6);
        if (configured == 7) {
            EXPECT_EQ(text, "");
        }
    }
}

TEST_F(EventLogTest, LongTextIsCutAtItsBoundAndStillEndsInCrLf) {
    ScopedLogLevel level(2);
    auto log = MakeLog();
    std::string longText(2000, 'x');
    LogText(log.get(), 2, "%s", longText.c_str());
    {
        ConnectionLog connection(log.get(), &clock);
        connection.SetPrefix("5");
        LogText(&connection, 2, "%s", longText.c_str());
    }
    std::vector<std::string> lines = Lines(Contents());
    // The starting banner, the direct line and the connection's line.
    ASSERT_EQ(lines.size(), 3u);
    // stamp 25, blank, 740 bytes of text, CR LF: the whole 768-byte line buffer.
    EXPECT_EQ(lines[1], std::string(kStamp) + std::string(740, 'x') + "\r\n");
    EXPECT_EQ(lines[1].size(), 768u);
    // stamp, blank, prefix, 766 bytes of text, CR LF.
    EXPECT_EQ(lines[2], std::string(kStamp) + "[5] " + std::string(766, 'x') + "\r\n");
}

// Text of exactly the bound is kept whole; one byte more is cut.
TEST_F(EventLogTest, TextOfExactlyTheBoundIsKeptWhole) {
    ScopedLogLevel level(2);
    auto log = MakeLog();
    for (int extra : {0, 1}) {
        // The first pass fills the bound exactly, the second exceeds it by one, and both must give
        // the same line: 740 and 741 letters both end as 740.
        LogText(log.get(), 2, "%s", std::string(740 + extra, 'e').c_str());
        // Destroyed at the end of the pass, so its line lands before the next direct one. That
        // puts direct lines at 1 and 3 and connection lines at 2 and 4.
        ConnectionLog connection(log.get(), &clock);
        LogText(&connection, 2, "%s", std::string(766 + extra, 'c').c_str());
    }
    std::vector<std::string> lines = Lines(Contents());
    ASSERT_EQ(lines.size(), 5u);
    for (int n : {1, 3}) EXPECT_EQ(lines[n], std::string(kStamp) + std::string(740, 'e') + "\r\n");
    for (int n : {2, 4}) EXPECT_EQ(lines[n], std::string(kStamp) + std::string(766, 'c') + "\r\n");
}

// Escaped request text that runs past the bound is cut between two escapes,
// never inside one, wherever the bound falls; both sinks.
TEST_F(EventLogTest, ACutNeverEndsInsideAnEscape) {
    ScopedLogLevel level(2);
    auto log = MakeLog();
    // An escape takes four characters, so this is 1600 in total, well past both bounds.
    const std::string escaped = EscapeLogText(std::string(400, '\x1b'));  // "\x1B" 400 times
    // Zero to three letters in front move the bound through the four possible places within an
    // escape.
    for (int shift = 0; shift < 4; ++shift) {
        const std::string lead(shift, 'a');
        LogText(log.get(), 2, "%s%s", lead.c_str(), escaped.c_str());
        ConnectionLog connection(log.get(), &clock);
        LogText(&connection, 2, "%s%s", lead.c_str(), escaped.c_str());
    }
    std::vector<std::string> lines = Lines(Contents());
    ASSERT_EQ(lines.size(), 9u);
    for (size_t n = 1; n < lines.size(); ++n) {
        const int shift = static_cast<int>(n - 1) / 2;
        const int bound = n % 2 == 1 ? 740 : 766;
        // The longest whole run of escapes that fits behind the lead.
        const int kept = shift + (bound - shift) / 4 * 4;
        SCOPED_TRACE("line " + std::to_string(n));
        // With shift 1 and bound 740, 739 / 4 * 4 gives 736, so 184 whole escapes follow the
        // letter and the text ends at 737, three short of the bound.
        EXPECT_EQ(lines[n], std::string(kStamp) + std::string(shift, 'a') + escaped.substr(0, kept - shift) + "\r\n");
    }
}

TEST_F(EventLogTest, TextEndingInLineFeedGetsNoSecondLineEnd) {
    ScopedLogLevel level(2);
    auto log = MakeLog();
    // A text that brings its own line feed is written as it is, so this line ends in a bare LF
    // without CR.
    LogText(log.get(), 2, "first %s\n", "line");
    LogMessage(log.get(), 2, kMsgNoConfiguration, "/etc/x");  // its text ends in "\n"
    LogText(log.get(), 2, "after");
    EXPECT_EQ(Contents(), std::string(kStamp) + kStarting + kStamp + "first line\n" + kStamp +
                              "Could not find configuration file.  \n/etc/x  \n" + kStamp + "after\r\n");
}

TEST_F(EventLogTest, UnknownMessageIdGivesALineWithOnlyTheStamp) {
    ScopedLogLevel level(2);
    auto log = MakeLog();
    // No table has this id. The line is still written, with its stamp and line end around an empty
    // text.
    LogMessage(log.get(), 2, static_cast<MessageId>(1234));
    EXPECT_EQ(Contents(), std::string(kStamp) + kStarting + kStamp + "\r\n");
}

TEST_F(EventLogTest, MissingDirectoryDropsLinesUntilItExists) {
    ScopedLogLevel level(2);
    std::string logDir = dir.File("later");
    // Building the log succeeds although its directory is not there; the file cannot be opened
    // yet.
    EventLog log(logDir.c_str(), "Korvane.log", "KV", "None", 0, &clock);
    LogText(&log, 4, "lost");
    std::filesystem::create_directory(logDir);
    LogText(&log, 4, "kept");
    // The starting banner comes with the first successful open, so it stands before "kept", and
    // "lost" is not made up for later.
    EXPECT_EQ(ReadFileText(logDir + "/Korvane.log"), std::string(kStamp) + kStarting + kStamp + "kept\r\n");
}

}  // namespace
