// Date rotation and the size limit of the event log.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "log/event_log.h"
#include "support/log_test_util.h"

namespace {

// Moves a fake clock and fills files to see when EventLog changes to another file, by date or by
// size. Logging itself does not change the file; that happens in Maintain, the tick, whose result
// says whether it acted, and for a file already too large also when the log is built. The old file
// ends with a banner giving the reason and the new one opens with the starting banner, so the
// tests read both ends. Dates are local time, which is why the time zone is set before a moment is
// computed or a log is built.
const char kStarting[] = "-----   Log file starting ---\r\n";
const char kRotating[] = "-----   Log file rotating ---\r\n";
const char kTooLarge[] = "-----   Log file too large ---\r\n";

// Compares the end of the first line only, so the stamp in front of the banner may be any time.
// Text without a CR LF, such as an empty file, gives false.
bool StartsWithBanner(const std::string& text) {
    size_t end = text.find("\r\n");
    return end != std::string::npos && text.substr(0, end + 2).ends_with(kStarting);
}

// The size is checked first because the subtraction is unsigned and would wrap round for a text
// shorter than the tail.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Holds calendar fields and converts them on demand, so one row of the table gives a different
// moment under each time zone.
struct Date {
    int year, month, day, hour, minute, second;
    time_t Seconds() const { return LocalSeconds(year, month, day, hour, minute, second); }
};

struct RotationCase {
    const char* mode;
    Date start;
    const char* firstFile;
    Date boundary;  // the first moment at which the next file is due
    const char* nextFile;
};

// Modes are matched without regard to case. The first file is named after the day the log starts,
// even in the middle of a week, and the next one after the day of the boundary.
const RotationCase kRotationCases[] = {
    // Wednesday: the next file begins on Sunday.
    {"wEeKlY", {2024, 1, 3, 10, 0, 0}, "KV20240103.log", {2024, 1, 7, 0, 0, 0}, "KV20240107.log"},
    // Started on a Sunday: seven days ahead.
    {"Weekly", {2024, 1, 7, 0, 0, 0}, "KV20240107.log", {2024, 1, 14, 0, 0, 0}, "KV20240114.log"},
    {"MONTHLY", {2024, 12, 31, 8, 0, 0}, "KV20241231.log", {2025, 1, 1, 0, 0, 0}, "KV20250101.log"},
    {"daily", {2024, 2, 28, 23, 59, 0}, "KV20240228.log", {2024, 2, 29, 0, 0, 0}, "KV20240229.log"},
};

TEST(EventLogRotation, DatedFilesChangeAtTheFirstTickAtOrAfterLocalMidnight) {
    // UTC, five hours behind it and five and a half ahead: a boundary reckoned in UTC days would
    // miss local midnight in the last two.
    for (const char* zone : {"UTC0", "EST5", "IST-5:30"}) {
        ScopedEnv tz("TZ", zone);
        ScopedLogLevel level(2);
        for (const RotationCase& c : kRotationCases) {
            SCOPED_TRACE(std::string(zone) + " " + c.mode + " " + c.firstFile);
            ScratchDir dir;
            FakeClock clock;
            clock.now = c.start.Seconds();
            auto log = std::make_unique<EventLog>(dir.path.c_str(), "Korvane.log", "KV", c.mode, 0, &clock);
            // A dated mode does not touch the plain file name.
            EXPECT_FALSE(Exists(dir.File("Korvane.log")));
            EXPECT_TRUE(StartsWithBanner(ReadFileText(dir.File(c.firstFile))));

            clock.now = c.boundary.Seconds() - 1;
            EXPECT_FALSE(log->Maintain());
            // Past the boundary but before the tick: still the old file.
            clock.now = c.boundary.Seconds() + 2;
            LogText(log.get(), 2, "before the tick");
            // The new day has begun and a line was written, yet no new file exists: the change
            // waits for Maintain.
            EXPECT_FALSE(Exists(dir.File(c.nextFile)));
            EXPECT_TRUE(log->Maintain());
            LogText(log.get(), 2, "after the tick");
            // The next boundary has moved on, so a second tick at the same moment does nothing.
            EXPECT_FALSE(log->Maintain());

            std::string first = ReadFileText(dir.File(c.firstFile));
            std::string next = ReadFileText(dir.File(c.nextFile));
            EXPECT_NE(first.find("] before the tick\r\n"), std::string::npos);
            // The rotating banner is written to the old file as its last line, behind the line
            // logged before the tick.
            EXPECT_TRUE(EndsWith(first, kRotating));
            EXPECT_TRUE(StartsWithBanner(next));
            EXPECT_NE(next.find("] after the tick\r\n"), std::string::npos);
            EXPECT_EQ(first.find("after the tick"), std::string::npos);
        }
    }
}

// The boundary is midnight of its own day even when daylight saving
// changed in between (2024-03-10 in this zone).
TEST(EventLogRotation, BoundaryAcrossADaylightSavingChangeIsLocalMidnight) {
    // The rule puts the start of summer time on the second Sunday in March and its end on the
    // first Sunday in November.
    ScopedEnv tz("TZ", "PST8PDT,M3.2.0,M11.1.0");
    ScopedLogLevel level(2);
    ScratchDir dir;
    FakeClock clock;
    clock.now = LocalSeconds(2024, 3, 5, 12, 0, 0);
    EventLog log(dir.path.c_str(), "Korvane.log", "KV", "Monthly", 0, &clock);
    // Counting days of 24 hours goes wrong here: 27 of them from midnight on 5 March end at 01:00
    // on 1 April, and the tick at midnight would come too early.
    time_t boundary = LocalSeconds(2024, 4, 1, 0, 0, 0);
    clock.now = boundary - 1;
    EXPECT_FALSE(log.Maintain());
    clock.now = boundary;
    EXPECT_TRUE(log.Maintain());
    EXPECT_TRUE(Exists(dir.File("KV20240401.log")));
}

TEST(EventLogRotation, OtherModeTextsMeanNoRotation) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedLogLevel level(2);
    // The whole text must match a mode, so even a trailing blank in "weekly " means no rotation.
    for (const char* mode : {"None", "", "hourly", "weekly "}) {
        SCOPED_TRACE(std::string("mode '") + mode + "'");
        ScratchDir dir;
        FakeClock clock;
        clock.now = LocalSeconds(2024, 1, 3, 10, 0, 0);
        EventLog log(dir.path.c_str(), "Korvane.log", "KV", mode, 0, &clock);
        std::string line(200, 'a');
        // A line takes 26 + 200 + 2 = 228 bytes and fifty take 11,400, enough to show that the
        // file grows without being moved.
        for (int i = 0; i < 50; ++i) LogText(&log, 2, "%s", line.c_str());
        // 400 days pass the boundary of a day, a week and a month.
        clock.now += 400 * 24 * 3600;
        EXPECT_FALSE(log.Maintain());
        EXPECT_GT(std::filesystem::file_size(dir.File("Korvane.log")), 10000u);
        // One entry in the directory means that neither a dated file nor an old copy was made.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
    }
}

// Tests build the log themselves, since limit and mode differ and some need files in place before
// it opens.
class EventLogSizeLimit : public ::testing::Test {
protected:
    EventLogSizeLimit() { clock.now = LocalSeconds(2024, 1, 3, 10, 0, 0); }

    // Writes 100-byte lines until the file holds at least bytes; Maintain
    // is called before each line and must not act earlier.
    void FillTo(EventLog& log, const std::string& file, uintmax_t bytes) {
        // 26 bytes of stamp, 72 of text and 2 of line end make 100.
        std::string text(72, 'z');
        // The cap of 100 lines ends the loop if the file stops growing. For 1024 bytes ten lines
        // are enough: 57 for the banner and 1000 more give 1057.
        for (int i = 0; i < 100 && std::filesystem::file_size(file) < bytes; ++i) {
            // A failed ASSERT leaves only this method, and the calling test goes on.
            ASSERT_FALSE(log.Maintain()) << "at " << std::filesystem::file_size(file) << " bytes";
            LogText(&log, 2, "%s", text.c_str());
        }
        ASSERT_GE(std::filesystem::file_size(file), bytes);
    }

    ScopedEnv zone{"TZ", "UTC0"};
    ScopedLogLevel level{2};
    ScratchDir dir;
    FakeClock clock;
};

TEST_F(EventLogSizeLimit, FileMovesToOldAtTheFirstTickAfterTheLimit) {
    // An old copy from earlier must be replaced, not added to.
    WriteFileText(dir.File("Korvane.old"), "an earlier old file\r\n");
    // With a limit of 1 the file is left alone at 957 bytes and moved at 1057.
    EventLog log(dir.path.c_str(), "Korvane.log", "KV", "None", 1, &clock);
    FillTo(log, dir.File("Korvane.log"), 1024);
    std::string full = ReadFileText(dir.File("Korvane.log"));

    EXPECT_TRUE(log.Maintain());
    std::string old = ReadFileText(dir.File("Korvane.old"));
    // The moved file keeps its contents unchanged, with the banner added behind them.
    EXPECT_EQ(old.substr(0, full.size()), full);
    EXPECT_TRUE(EndsWith(old, kTooLarge));
    EXPECT_EQ(old.find("an earlier old file"), std::string::npos);
    std::string fresh = ReadFileText(dir.File("Korvane.log"));
    EXPECT_TRUE(StartsWithBanner(fresh));
    EXPECT_EQ(Lines(fresh).size(), 1u);
    EXPECT_FALSE(log.Maintain());
}

TEST_F(EventLogSizeLimit, ZeroMeansNoLimit) {
    EventLog log(dir.path.c_str(), "Korvane.log", "KV", "None", 0, &clock);
    std::string text(1000, 'q');
    // The text is cut to the 740-byte bound, so twenty lines of 768 bytes still make over 15,000.
    for (int i = 0; i < 20; ++i) LogText(&log, 2, "%s", text.c_str());
    EXPECT_FALSE(log.Maintain());
    EXPECT_FALSE(Exists(dir.File("Korvane.old")));
}

TEST_F(EventLogSizeLimit, DatedFileTooLargeAtStartMovesToItsOldName) {
    WriteFileText(dir.File("KV20240103.log"), std::string(2000, 'o'));
    // The size is checked as the log is built, without a call to Maintain, and the old name
    // follows the dated file rather than the plain one.
    EventLog log(dir.path.c_str(), "Korvane.log", "KV", "Weekly", 1, &clock);
    std::string old = ReadFileText(dir.File("KV20240103.old"));
    EXPECT_EQ(old.substr(0, 2000), std::string(2000, 'o'));
    EXPECT_TRUE(EndsWith(old, kTooLarge));
    EXPECT_TRUE(StartsWithBanner(ReadFileText(dir.File("KV20240103.log"))));
}

// The log holds what clients sent: every file it makes, the plain one, the
// dated ones and their ".old" copies, is for owner and group only, even
// under a permissive umask.
TEST_F(EventLogSizeLimit, EveryFileTheLogMakesIsForOwnerAndGroupOnly) {
    // With a umask of 0 no permission bits are taken away, so a file shows exactly the mode it was
    // created with.
    ScopedUmask permissive(0);
    {
        EventLog log(dir.path.c_str(), "Korvane.log", "KV", "None", 1, &clock);
        FillTo(log, dir.File("Korvane.log"), 1024);
        EXPECT_TRUE(log.Maintain());
    }
    {
        EventLog log(dir.path.c_str(), "Korvane.log", "KV", "Daily", 1, &clock);
        FillTo(log, dir.File("KV20240103.log"), 1024);
        EXPECT_TRUE(log.Maintain());
        // The tick before this made the old copy by size; a day later the next one changes to the
        // file of 4 January.
        clock.now += 24 * 3600;
        EXPECT_TRUE(log.Maintain());
    }
    for (const char* name : {"Korvane.log", "Korvane.old", "KV20240103.log", "KV20240103.old", "KV20240104.log"}) {
        EXPECT_EQ(FileMode(dir.File(name)), 0640) << name;
    }
    // A file that already exists keeps the mode its operator gave it.
    WriteFileText(dir.File("KV20240105.log"), "");
    std::filesystem::permissions(dir.File("KV20240105.log"), std::filesystem::perms(0600));
    // The clock still stands on 4 January from the block above, so this log opens that day's file
    // first and reaches the prepared one only after the step below.
    EventLog log(dir.path.c_str(), "Korvane.log", "KV", "Daily", 1, &clock);
    clock.now += 24 * 3600;
    EXPECT_TRUE(log.Maintain());
    EXPECT_EQ(FileMode(dir.File("KV20240105.log")), 0600);
}

TEST_F(EventLogSizeLimit, FailedRenameKeepsLoggingIntoTheSameFileAndRetries) {
    // A non-empty directory of the old name can be neither removed nor
    // replaced by the rename.
    std::filesystem::create_directory(dir.File("Korvane.old"));
    WriteFileText(dir.File("Korvane.old/keep"), "x");
    EventLog log(dir.path.c_str(), "Korvane.log", "KV", "None", 1, &clock);
    FillTo(log, dir.File("Korvane.log"), 1024);

    // True although nothing could be moved: the result tells that the limit was acted on, not that
    // the rename succeeded.
    EXPECT_TRUE(log.Maintain());
    LogText(&log, 2, "still here");
    // The file is still over the limit, so the next tick tries again and adds another banner.
    EXPECT_TRUE(log.Maintain());
    std::string text = ReadFileText(dir.File("Korvane.log"));
    size_t tooLarge = text.find(kTooLarge);
    ASSERT_NE(tooLarge, std::string::npos);
    EXPECT_EQ(text.find(kStarting, tooLarge), std::string::npos);  // reopened without a banner
    EXPECT_NE(text.find("] still here\r\n", tooLarge), std::string::npos);
    // This is the banner of the second attempt, behind the line logged between the two.
    EXPECT_TRUE(EndsWith(text, kTooLarge));
}

}  // namespace
