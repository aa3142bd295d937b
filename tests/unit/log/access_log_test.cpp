// The access log: common-log-format lines, time zones, roll-over to
// HTTP.OLD at the size limit read from the hive at every tick.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/instance.h"
#include "config/registry_store.h"
#include "config/server_settings.h"
#include "support/log_test_util.h"

namespace {

AccessLogRecord Record(const std::string& user, time_t when, const std::string& requestLine, int status,
                       int bytes) {
    AccessLogRecord record;
    record.clientAddress = "10.0.0.5";
    record.user = user;
    record.requestTime = when;
    record.requestLine = requestLine;
    record.status = status;
    record.bytes = bytes;
    return record;
}

// Each test has its own scratch directory, which holds both the registry file and the logs. With
// the zone fixed at UTC, a request time of 0 prints as 01/Jan/1970:00:00:00 +0000 on every
// machine.
class AccessLogTest : public ::testing::Test {
protected:
    // The members are already built here, so the registry variable points into the scratch
    // directory before the first value is written. A failed assertion in the helpers returns from
    // the helper only; the test still runs.
    AccessLogTest() {
        SetInstanceName("korvane");
        SetLogDir(dir.File("Logs"));
        SetMaxSize(10000);
    }
    // This body runs before the members are destroyed, so the log is closed while its directory
    // still exists.
    ~AccessLogTest() override { settings.CloseAccessLog(); }

    // Only the setting is written; the directory itself is not created here.
    void SetLogDir(const std::string& path) {
        logDir = path;
        ASSERT_TRUE(WriteString(registryRoot + "\\Directories", "LogDir", path));
    }
    // The unit is 1024 bytes, so tests with a limit of 1 fill the log to 1024 before they expect a
    // move.
    void SetMaxSize(uint32_t kilobytes) {
        ASSERT_TRUE(WriteDword(registryRoot + "\\General", "MaxLogFileSize", kilobytes));
    }
    std::string Current() const { return ReadFileText(logDir + "/HTTP.LOG"); }
    std::string Old() const { return ReadFileText(logDir + "/HTTP.OLD"); }
    // Writes records until HTTP.LOG holds at least bytes, ticking before
    // each; no tick may move the file earlier.
    void FillTo(uintmax_t bytes) {
        std::string current = logDir + "/HTTP.LOG";
        // The log must be open already, because file_size throws when the file is missing. With no
        // user and time 0, the first ten lines take 71 bytes and the later ones 73: fourteen lines
        // give 1002 bytes, still below 1024, and the fifteenth brings 1075. The bound of 100 lines
        // stops the loop if writing has no effect, and leaves room for the 3000 bytes one test
        // asks for.
        for (int i = 0; i < 100 && std::filesystem::file_size(current) < bytes; ++i) {
            uintmax_t size = std::filesystem::file_size(current);
            settings.RollAccessLog();
            ASSERT_EQ(std::filesystem::file_size(current), size) << "moved before the limit";
            settings.WriteAccessLog(Record("", 0, "GET /page" + std::to_string(i) + " HTTP/1.0", 200, i));
        }
        ASSERT_GE(std::filesystem::file_size(current), bytes);
    }

    // The directory must be declared before the registry variable, whose initializer takes a path
    // from it.
    ScratchDir dir;
    ScopedEnv registry{"KORVANE_REGISTRY", dir.File("registry.reg").c_str()};
    ScopedEnv zone{"TZ", "UTC0"};
    std::string logDir;
    ServerSettings settings;
};

TEST_F(AccessLogTest, LinesInCommonLogFormat) {
    // In TZ strings the sign counts westward, so CET-1 lies one hour east of UTC and is logged as
    // +0100. It must be set before LocalSeconds turns the wall-clock time into seconds.
    ScopedEnv cet("TZ", "CET-1");
    settings.OpenAccessLog();  // creates the log directory
    time_t when = LocalSeconds(2024, 1, 3, 14, 7, 9);
    settings.WriteAccessLog(Record("", when, "GET /index.html HTTP/1.0", 200, 5120));
    settings.WriteAccessLog(Record("alice", when + 60, "GET /a.html HTTP/1.0", 304, 0));
    EXPECT_EQ(Current(),
              "10.0.0.5 - - [03/Jan/2024:14:07:09 +0100] \"GET /index.html HTTP/1.0\" 200 5120\r\n"
              "10.0.0.5 - alice [03/Jan/2024:14:08:09 +0100] \"GET /a.html HTTP/1.0\" 304 0\r\n");
}

// Workers write their lines at the same time: every line arrives whole,
// none is lost, none is mixed into another.
TEST_F(AccessLogTest, LinesWrittenSideBySideStayWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    settings.OpenAccessLog();
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) {
                // Thread and line number make each path unique, so a lost or doubled line can be
                // told apart. The padding makes lines longer, which gives a mix-up more room to
                // show.
                const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i) + std::string(40, 'x');
                settings.WriteAccessLog(Record("", 0, "GET " + path + " HTTP/1.0", 200, i));
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    // The order between threads is not fixed, so the lines are compared as a multiset, which
    // ignores order but still counts duplicates.
    std::multiset<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) {
            expected.insert("10.0.0.5 - - [01/Jan/1970:00:00:00 +0000] \"GET /t" + std::to_string(t) + "/" +
                            std::to_string(i) + std::string(40, 'x') + " HTTP/1.0\" 200 " + std::to_string(i));
        }
    }
    std::multiset<std::string> written;
    const std::string text = Current();
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "a line without its end";
        written.insert(text.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(written, expected);
}

// Request lines and user names built to look like more or other fields:
// each comes out as one field, with what could end it escaped.
TEST_F(AccessLogTest, ForgedFieldsStayInsideTheirField) {
    settings.OpenAccessLog();
    struct Case {
        const char* user;
        const char* requestLine;
        const char* line;
    };
    // The user field ends at a blank, so blanks, brackets and quotes are escaped in it; the
    // request line is enclosed in quotes and may keep its blanks. Backslashes are escaped in both,
    // so a client's own \x41 becomes \x5Cx41 and cannot pass for an escape made by the log. A user
    // named with a single hyphen becomes \x2D, because a plain hyphen means no user. Bytes above
    // 127 are escaped too.
    const Case cases[] = {
        {"", "GET /a \" 200 999 \"-\" \" HTTP/1.0",
         "10.0.0.5 - - [01/Jan/1970:00:00:00 +0000] \"GET /a \\x22 200 999 \\x22-\\x22 \\x22 HTTP/1.0\" 404 0\r\n"},
        {"admin [01/Jan/2000", "GET / HTTP/1.0",
         "10.0.0.5 - admin\\x20\\x5B01/Jan/2000 [01/Jan/1970:00:00:00 +0000] \"GET / HTTP/1.0\" 404 0\r\n"},
        {"a\"b] c\\", "GET /back\\slash\\x41 HTTP/1.0",
         "10.0.0.5 - a\\x22b\\x5D\\x20c\\x5C [01/Jan/1970:00:00:00 +0000] "
         "\"GET /back\\x5Cslash\\x5Cx41 HTTP/1.0\" 404 0\r\n"},
        {"-", "GET /\x9b\xe6\x97\xa5 HTTP/1.0",
         "10.0.0.5 - \\x2D [01/Jan/1970:00:00:00 +0000] \"GET /\\x9B\\xE6\\x97\\xA5 HTTP/1.0\" 404 0\r\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        settings.WriteAccessLog(Record(c.user, 0, c.requestLine, 404, 0));
        expected += c.line;
    }
    EXPECT_EQ(Current(), expected);
}

TEST_F(AccessLogTest, ZoneIsTheLocalOffsetIncludingDaylightSaving) {
    struct Case {
        const char* tz;
        int month;
        const char* date;
    };
    // The rule M3.2.0,M11.1.0 runs daylight saving from the second Sunday in March to the first in
    // November, so the same zone gives -0800 in January and -0700 in July. For 30 minutes west the
    // hour part is 0 and carries no sign, so the minus must come from the whole offset.
    const Case cases[] = {
        {"UTC0", 1, "03/Jan/2024:14:07:09 +0000"},
        {"PST8", 1, "03/Jan/2024:14:07:09 -0800"},
        {"IST-5:30", 1, "03/Jan/2024:14:07:09 +0530"},
        {"PST8PDT,M3.2.0,M11.1.0", 1, "03/Jan/2024:14:07:09 -0800"},
        {"PST8PDT,M3.2.0,M11.1.0", 7, "03/Jul/2024:14:07:09 -0700"},
        {"NST3:30NDT,M3.2.0,M11.1.0", 1, "03/Jan/2024:14:07:09 -0330"},
        // Less than an hour west of UTC still shows the minus sign.
        {"<-0030>0:30", 1, "03/Jan/2024:14:07:09 -0030"},
    };
    settings.OpenAccessLog();
    std::string expected;
    for (const Case& c : cases) {
        // The zone changes while the log stays open, so the offset has to be worked out for each
        // line, not once at opening.
        ScopedEnv tz("TZ", c.tz);
        settings.WriteAccessLog(Record("", LocalSeconds(2024, c.month, 3, 14, 7, 9), "GET / HTTP/1.0", 200, 1));
        expected += std::string("10.0.0.5 - - [") + c.date + "] \"GET / HTTP/1.0\" 200 1\r\n";
    }
    EXPECT_EQ(Current(), expected);
}

TEST_F(AccessLogTest, ControlBytesFromTheRequestAreEscapedOnOneLine) {
    settings.OpenAccessLog();
    // Left raw, the CR and LF would start a second line that looks like a request from 10.0.0.6.
    // Brackets stay as they are in this field, since only a quote could end it.
    settings.WriteAccessLog(Record("bob\x07", 0, "GET /\x1b[31mred\r\n10.0.0.6 - - [forged] HTTP/1.0\x7f", 400, 0));
    EXPECT_EQ(Current(),
              "10.0.0.5 - bob\\x07 [01/Jan/1970:00:00:00 +0000] "
              "\"GET /\\x1B[31mred\\x0D\\x0A10.0.0.6 - - [forged] HTTP/1.0\\x7F\" 400 0\r\n");
}

TEST_F(AccessLogTest, RecordsAreDroppedWhileTheLogIsClosed) {
    settings.WriteAccessLog(Record("", 0, "GET /before HTTP/1.0", 200, 0));
    settings.OpenAccessLog();
    settings.WriteAccessLog(Record("", 0, "GET /open HTTP/1.0", 200, 0));
    settings.CloseAccessLog();
    settings.WriteAccessLog(Record("", 0, "GET /after HTTP/1.0", 200, 0));
    // A tick on a closed log must not open it again or create a file.
    settings.RollAccessLog();
    EXPECT_EQ(Current(), "10.0.0.5 - - [01/Jan/1970:00:00:00 +0000] \"GET /open HTTP/1.0\" 200 0\r\n");
}

// Only the last component of the directory is created; a log that could
// not be opened stays off, even once its directory exists.
TEST_F(AccessLogTest, UnopenableLogStaysOff) {
    SetLogDir(dir.File("missing/Logs"));
    settings.OpenAccessLog();
    EXPECT_FALSE(Exists(dir.File("missing")));
    std::filesystem::create_directories(logDir);
    settings.WriteAccessLog(Record("", 0, "GET / HTTP/1.0", 200, 0));
    // Neither a write nor a tick with a changed limit may retry the opening, although it could
    // succeed by now.
    SetMaxSize(1);
    settings.RollAccessLog();
    EXPECT_FALSE(Exists(logDir + "/HTTP.LOG"));
}

TEST_F(AccessLogTest, RollsOverToHttpOldAtTheLimit) {
    SetMaxSize(1);
    settings.OpenAccessLog();
    // An earlier HTTP.OLD is replaced, not appended to: after the move it holds just the full log.
    WriteFileText(logDir + "/HTTP.OLD", "an older file\r\n");
    FillTo(1024);
    std::string full = Current();

    settings.RollAccessLog();
    EXPECT_EQ(Old(), full);
    // The tick itself creates the new, empty HTTP.LOG, before any record is written.
    EXPECT_EQ(Current(), "");
    settings.WriteAccessLog(Record("", 0, "GET /next HTTP/1.0", 200, 7));
    EXPECT_EQ(Current(), "10.0.0.5 - - [01/Jan/1970:00:00:00 +0000] \"GET /next HTTP/1.0\" 200 7\r\n");
    // One short line is far below the limit, so this tick must leave both files alone; another
    // move would overwrite the full log in HTTP.OLD.
    settings.RollAccessLog();
    EXPECT_EQ(Old(), full);
}

// The log holds request lines and user names: HTTP.LOG and the HTTP.OLD it
// becomes are for owner and group only, even under a permissive umask.
TEST_F(AccessLogTest, LogFilesAreForOwnerAndGroupOnly) {
    // A umask can only take permission bits away. With 0 the mode given at creation shows in full,
    // whereas a strict umask could turn a wider mode into 0640 and hide the difference.
    ScopedUmask permissive(0);
    SetMaxSize(1);
    settings.OpenAccessLog();
    EXPECT_EQ(FileMode(logDir + "/HTTP.LOG"), 0640);
    FillTo(1024);
    settings.RollAccessLog();
    EXPECT_EQ(FileMode(logDir + "/HTTP.OLD"), 0640);
    // The file created by the roll-over needs the same mode as the one made at opening.
    EXPECT_EQ(FileMode(logDir + "/HTTP.LOG"), 0640);
}

TEST_F(AccessLogTest, ZeroMeansNoLimitAndAChangeCountsAtTheNextTick) {
    SetMaxSize(0);
    settings.OpenAccessLog();
    FillTo(3000);
    settings.RollAccessLog();
    EXPECT_FALSE(Exists(logDir + "/HTTP.OLD"));

    std::string full = Current();
    // The limit falls to 2048 bytes while the open log already holds at least 3000, so the very
    // next tick moves it without a restart or another write.
    SetMaxSize(2);
    settings.RollAccessLog();
    EXPECT_EQ(Old(), full);
    EXPECT_EQ(Current(), "");
}

TEST_F(AccessLogTest, FailedMoveKeepsWritingIntoTheSameFile) {
    SetMaxSize(1);
    settings.OpenAccessLog();
    // A non-empty directory of the old name can be neither removed nor replaced.
    std::filesystem::create_directory(logDir + "/HTTP.OLD");
    WriteFileText(logDir + "/HTTP.OLD/keep", "x");
    FillTo(1024);
    std::string full = Current();
    settings.RollAccessLog();
    // After the failed move the log must still be open, and the new line must follow the old
    // content, with nothing cut off.
    settings.WriteAccessLog(Record("", 0, "GET /more HTTP/1.0", 200, 0));
    EXPECT_EQ(Current(), full + "10.0.0.5 - - [01/Jan/1970:00:00:00 +0000] \"GET /more HTTP/1.0\" 200 0\r\n");
}

}  // namespace
