// The hive file: seeding, typed values, locking and atomic replacement.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/error_codes.h"
#include "platform/hive_text.h"
#include "platform/last_error.h"
#include "support/temp_hive.h"

using namespace platform;

namespace {

// The tests drive the hive calls against a real file and judge them by the values read back, the
// last error and often the exact text left on disk. TempHive supplies dir and path, where path is
// registry.reg inside dir/etc, and the hive does not exist until a test writes it. WriteWhole
// plays the part of someone changing the file from outside, so a test can set up a hand-edited,
// linked or damaged hive before the next call. The last error is shared between calls, so tests
// clear it where a stale code could pass for a new one. The two-process test reads the file
// directly and parses it itself, so that its reader waits for no hive call.
const std::string kVersionKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// Rewrites the file in place, so a link is followed and the mode of an existing file stays. The
// parent directory is made first because a stream that cannot open its file fails silently. The
// unnamed stream closes at the end of the statement, so the bytes are in the file before the next
// hive call.
void WriteWhole(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Directory iteration has no fixed order; a set of bare names lets a test compare the whole
// listing, so one unexpected leftover file fails it.
std::set<std::string> DirectoryEntries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

}  // namespace

using Hive = TempHive;

TEST_F(Hive, MissingHiveReadsAsSeedAndFirstWriteCreatesIt) {
    HiveValue value;
    // The lower-case name must find the seed's ProgramFilesDir, so names match without regard to
    // case even before a file exists.
    ASSERT_TRUE(HiveQueryValue(kVersionKey, "programfilesdir", value));
    EXPECT_EQ(value.bytes, Sz("/opt"));
    EXPECT_FALSE(std::filesystem::exists(path)) << "a read must not create the hive";

    // The first write stores the seed along with the new value. If it stored only Bindings,
    // ProgramFilesDir would vanish as soon as the file existed, because an existing hive is not
    // seeded.
    ASSERT_TRUE(HiveSetValue("SOFTWARE\\Mirevant\\korvane\\WebServer", "Bindings", kHiveTypeText, Sz("*:80")));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that stat also reports in st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFileText(path),
              "; Korvane registry hive\n\n[SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\n"
              "\"ProgramFilesDir\"=\"/opt\"\n\n[SOFTWARE\\Mirevant\\korvane\\WebServer]\n\"Bindings\"=\"*:80\"\n");
    // No temporary file stays behind.
    EXPECT_EQ(DirectoryEntries(dir + "/etc"), (std::set<std::string>{"registry.reg", "registry.reg.lock"}));
}

// Defaults belong to a missing file only. Merging them into an existing one would bring back
// values that somebody had removed on purpose.
TEST_F(Hive, ExistingHiveWithoutProgramFilesDirIsNotSeeded) {
    WriteWhole(path, "[SOFTWARE\\Other]\n\"A\"=\"b\"\n");
    HiveValue value;
    EXPECT_FALSE(HiveQueryValue(kVersionKey, "ProgramFilesDir", value));
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
    // The exact text afterwards shows that the write adds neither the seed section nor its header
    // comment: C simply follows A.
    ASSERT_TRUE(HiveSetValue("SOFTWARE\\Other", "C", kHiveTypeNumber, DwordBytes(3)));
    EXPECT_EQ(ReadFileText(path), "[SOFTWARE\\Other]\n\"A\"=\"b\"\n\"C\"=dword:00000003\n");
}

// Four writes leave three values, since the third one addresses the first value in another case.
TEST_F(Hive, ValuesKeepTypeBytesAndTheCaseOfTheirFirstWrite) {
    const std::string key = "SOFTWARE\\Mirevant\\Site2\\General";
    ASSERT_TRUE(HiveSetValue(key, "MaxLogFileSize", kHiveTypeNumber, DwordBytes(10000)));
    ASSERT_TRUE(HiveSetValue("software\\MIREVANT\\site2\\general", "LOGROTATION", kHiveTypeText, Sz("None")));
    // Replaces both type and bytes of the first value, yet the value keeps its place in the list
    // and the spelling MaxLogFileSize.
    ASSERT_TRUE(HiveSetValue(key, "maxlogfilesize", kHiveTypeText, Sz("abc")));
    // The length 3 is needed: built from the bare literal, the string would end at the leading NUL
    // and be empty.
    ASSERT_TRUE(HiveSetValue(key, "Raw", kHiveTypeBinary, std::string("\0\x01\xff", 3)));

    std::vector<HiveValue> values;
    ASSERT_TRUE(HiveListKey("SOFTWARE\\MIREVANT\\SITE2\\GENERAL", values));
    // The order is that of the first writes, so replacing a value must not move it to the end.
    const std::vector<HiveValue> expected = {
        {"MaxLogFileSize", kHiveTypeText, Sz("abc")},
        {"LOGROTATION", kHiveTypeText, Sz("None")},
        {"Raw", kHiveTypeBinary, std::string("\0\x01\xff", 3)},
    };
    EXPECT_EQ(values, expected);
    EXPECT_NE(ReadFileText(path).find("[SOFTWARE\\Mirevant\\Site2\\General]"), std::string::npos);

    HiveValue value;
    // The root name in front of the key is dropped before the lookup, and the answer carries the
    // stored name Raw, not the spelling asked for.
    ASSERT_TRUE(HiveQueryValue("HKEY_LOCAL_MACHINE\\" + key, "raw", value));
    EXPECT_EQ(value.name, "Raw");
    EXPECT_EQ(value.bytes, std::string("\0\x01\xff", 3));
}

TEST_F(Hive, MissingKeysAndValuesReportFileNotFound) {
    ASSERT_TRUE(HiveSetValue("SOFTWARE\\A", "Present", kHiveTypeText, Sz("x")));
    HiveValue value;
    // Cleared before each failing call, so that the same code left by the call before cannot
    // satisfy the check.
    platform::LastErrorSet(0);
    EXPECT_FALSE(HiveQueryValue("SOFTWARE\\A", "Absent", value));
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
    platform::LastErrorSet(0);
    // Here the key itself is missing; callers get the same code as for a missing value and cannot
    // tell the two apart by it.
    EXPECT_FALSE(HiveQueryValue("SOFTWARE\\B", "Present", value));
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
    std::vector<HiveValue> values;
    platform::LastErrorSet(0);
    EXPECT_FALSE(HiveListKey("SOFTWARE\\B", values));
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
    platform::LastErrorSet(0);
    EXPECT_FALSE(HiveDeleteValue("SOFTWARE\\A", "Absent"));
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);

    ASSERT_TRUE(HiveDeleteValue("software\\a", "PRESENT"));
    EXPECT_FALSE(HiveQueryValue("SOFTWARE\\A", "Present", value));
    // The key stays, empty, as a deleted value leaves it.
    ASSERT_TRUE(HiveListKey("SOFTWARE\\A", values));
    EXPECT_TRUE(values.empty());
}

// A delete that finds nothing must not write, or a failed call would leave the seed on disk as a
// new hive.
TEST_F(Hive, DeletingFromAMissingHiveCreatesNothing) {
    EXPECT_FALSE(HiveDeleteValue("SOFTWARE\\A", "B"));
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Hive, BadKeyPathsAndNamesAreRefusedWithoutTouchingTheFile) {
    ASSERT_TRUE(HiveSetValue("SOFTWARE\\A", "B", kHiveTypeText, Sz("c")));
    const std::string before = ReadFileText(path);
    // In turn: no key at all, an empty first, last and middle part, a line break that would split
    // the section header, and a root with nothing behind it.
    for (const std::string key : {"", "\\SOFTWARE", "SOFTWARE\\", "SOFTWARE\\\\A", "SOFT\nWARE", "HKLM\\"}) {
        platform::LastErrorSet(0);
        EXPECT_FALSE(HiveSetValue(key, "Name", kHiveTypeText, Sz("x"))) << key;
        // EINVAL tells a refused path from one that is well formed but absent, which reports file
        // not found.
        EXPECT_EQ(platform::LastError(), EINVAL) << key;
        HiveValue value;
        EXPECT_FALSE(HiveQueryValue(key, "Name", value)) << key;
    }
    // A value takes one line of the file, so a line break in its name would spill the rest onto a
    // line of its own.
    EXPECT_FALSE(HiveSetValue("SOFTWARE\\A", "two\nlines", kHiveTypeText, Sz("x")));
    EXPECT_EQ(ReadFileText(path), before);
}

// A write parses the whole file and formats it again, so lines the parser cannot read have to be
// carried along. Bindings changes on its own line, LogLevel goes after the last line of the
// section, and the formatter puts a blank line before the section header.
TEST_F(Hive, HandEditedLinesSurviveWrites) {
    WriteWhole(path,
               "; edited by hand\n"
               "[SOFTWARE\\Mirevant\\korvane\\WebServer]\n"
               "; the port for the shop\n"
               "\"Bindings\"=\"*:8080\"\n"
               "this line means nothing to the server\n");
    ASSERT_TRUE(HiveSetValue("SOFTWARE\\Mirevant\\korvane\\WebServer", "Bindings", kHiveTypeText, Sz("*:81")));
    ASSERT_TRUE(HiveSetValue("SOFTWARE\\Mirevant\\korvane\\WebServer", "LogLevel", kHiveTypeNumber, DwordBytes(2)));
    EXPECT_EQ(ReadFileText(path),
              "; edited by hand\n\n[SOFTWARE\\Mirevant\\korvane\\WebServer]\n; the port for the shop\n"
              "\"Bindings\"=\"*:81\"\nthis line means nothing to the server\n\"LogLevel\"=dword:00000002\n");
}

TEST_F(Hive, UnreadableHiveFailsWithTheSystemError) {
    // The hive's directory is a plain file: nothing can be read or written.
    WriteWhole(dir + "/etc", "not a directory");
    HiveValue value;
    // Only a missing file may be answered with the seed. Treating every failed open that way would
    // make this read succeed with /opt and hide the real trouble.
    EXPECT_FALSE(HiveQueryValue(kVersionKey, "ProgramFilesDir", value));
    EXPECT_EQ(platform::LastError(), ENOTDIR);
    EXPECT_FALSE(HiveSetValue("SOFTWARE\\A", "B", kHiveTypeText, Sz("c")));
    EXPECT_EQ(platform::LastError(), ENOTDIR);
}

// A write replaces the whole file, so two overlapping writes that began from the same text would
// lose one of the values.
TEST_F(Hive, ThreadsOfOneProcessLoseNoWrite) {
    constexpr int kThreads = 8;
    constexpr int kValues = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kValues; ++i) {
                // The result is not looked at here: names such as t3v17 are unique, so a failed or
                // lost write shows as a count below 8 * 40 = 320.
                HiveSetValue("SOFTWARE\\Threads", "t" + std::to_string(t) + "v" + std::to_string(i), kHiveTypeNumber,
                             DwordBytes(static_cast<uint32_t>(i)));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<HiveValue> values;
    ASSERT_TRUE(HiveListKey("SOFTWARE\\Threads", values));
    EXPECT_EQ(values.size(), static_cast<size_t>(kThreads * kValues));
}

// Two processes each write a thousand values while this one reads the file
// as fast as it can, without any lock: every read must be a whole hive.
TEST_F(Hive, TwoProcessesLoseNoValueAndNoReaderSeesHalfAFile) {
    constexpr int kWriters = 2;
    constexpr int kValues = 1000;
    // Done before the fork so that the reader finds a file from its first read on, with the seed
    // section and this key already in it.
    ASSERT_TRUE(HiveSetValue("SOFTWARE\\Start", "Ready", kHiveTypeNumber, DwordBytes(1)));
    pid_t children[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child counts failures instead of using test assertions, which would return from
            // this function and let the child run on inside the test runner. _exit then ends it
            // without running the parent's exit handlers or flushing its copied buffers.
            int failures = 0;
            for (int i = 0; i < kValues; ++i) {
                if (!HiveSetValue("SOFTWARE\\Writer" + std::to_string(w), "v" + std::to_string(i), kHiveTypeNumber,
                                  DwordBytes(static_cast<uint32_t>(i)))) {
                    ++failures;
                }
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children[w] = pid;
    }

    int running = kWriters;
    // -1 marks a child not yet waited for. Zero would not do, as it is the status of a child that
    // ended well.
    int status[kWriters] = {-1, -1};
    size_t seen[kWriters] = {0, 0};
    int reads = 0;
    std::string problem;
    // A writer stuck on a lock ends the loop here instead of hanging the whole run.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (running > 0 && problem.empty() && std::chrono::steady_clock::now() < deadline) {
        std::string text = ReadFileText(path);
        ++reads;
        HiveDocument doc = ParseHive(text);
        const HiveKey* version = doc.FindKey(kVersionKey);
        // A file cut inside a line lacks the final line break, and any text the formatter would
        // write differently is not a hive as written. The empty test has to come first because
        // back() on an empty string is undefined.
        if (text.empty() || text.back() != '\n' || FormatHive(doc) != text || !version ||
            !version->FindValue("ProgramFilesDir") || !doc.FindKey("SOFTWARE\\Start")) {
            problem = "incomplete hive seen:\n" + text;
            break;
        }
        for (int w = 0; w < kWriters; ++w) {
            const HiveKey* key = doc.FindKey("SOFTWARE\\Writer" + std::to_string(w));
            // No key yet means the writer has not stored its first value. Lines that are no values
            // count too, so a damaged line raises the count and then shows as a gap: with 5
            // entries, v0 to v4 must all be found.
            size_t count = key ? key->entries.size() : 0;
            // Each writer goes in order, so a whole file holds exactly its
            // first values, and never fewer than an earlier read saw.
            for (size_t i = 0; i < count; ++i) {
                const HiveValue* v = key->FindValue("v" + std::to_string(i));
                if (!v || v->bytes != DwordBytes(static_cast<uint32_t>(i))) problem = "gap in writer values";
            }
            // Each replacement starts from the text before it, so a smaller count means that one
            // writer overwrote the other's work.
            if (count < seen[w]) problem = "a value disappeared";
            seen[w] = count;
        }
        // Leave the writers most of the machine; reads still fall between writes.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        for (int w = 0; w < kWriters; ++w) {
            int result = 0;
            // WNOHANG returns 0 while the child runs, so the reader never blocks here. The status
            // test comes first because a child already waited for cannot be waited for again.
            if (status[w] == -1 && waitpid(children[w], &result, WNOHANG) == children[w]) {
                status[w] = result;
                --running;
            }
        }
    }
    // Children are left over only after a problem or the deadline. They are ended and collected
    // before the assertions below, since a failing ASSERT returns at once and would leave writers
    // running.
    for (int w = 0; w < kWriters; ++w) {
        if (status[w] == -1) {
            kill(children[w], SIGKILL);
            waitpid(children[w], &status[w], 0);
        }
    }
    ASSERT_TRUE(problem.empty()) << problem;
    for (int w = 0; w < kWriters; ++w) {
        // The exit code has a meaning only after a normal exit, so a writer killed above fails on
        // the first half.
        ASSERT_TRUE(WIFEXITED(status[w]) && WEXITSTATUS(status[w]) == 0) << "writer " << w << " failed";
    }
    // With a single read, the comparison with an earlier count would have checked nothing.
    EXPECT_GT(reads, 1);
    for (int w = 0; w < kWriters; ++w) {
        std::vector<HiveValue> values;
        ASSERT_TRUE(HiveListKey("SOFTWARE\\Writer" + std::to_string(w), values));
        // The loop above saw only snapshots and may have missed the last writes; this checks the
        // end state of both writers in full.
        ASSERT_EQ(values.size(), static_cast<size_t>(kValues));
        for (int i = 0; i < kValues; ++i) {
            HiveValue value;
            ASSERT_TRUE(HiveQueryValue("SOFTWARE\\Writer" + std::to_string(w), "v" + std::to_string(i), value));
            EXPECT_EQ(value.bytes, DwordBytes(static_cast<uint32_t>(i)));
        }
    }
}

// If the three bytes of the mark were taken as text, the first line would not begin with a bracket
// and its section would be lost as a stray line.
TEST_F(Hive, AByteOrderMarkIsReadPastAndKept) {
    const std::string bom = "\xEF\xBB\xBF";
    WriteWhole(path, bom + "[SOFTWARE\\Mirevant\\korvane\\WebServer]\n\"Auth\"=\"-alice:pw\"\n");
    HiveValue value;
    ASSERT_TRUE(HiveQueryValue("SOFTWARE\\Mirevant\\korvane\\WebServer", "Auth", value))
        << "the first section is hidden behind the mark";
    EXPECT_EQ(value.bytes, Sz("-alice:pw"));
    // A write changes the value in its section and keeps the mark.
    ASSERT_TRUE(HiveSetValue("SOFTWARE\\Mirevant\\korvane\\WebServer", "Auth", kHiveTypeText, Sz("")));
    EXPECT_EQ(ReadFileText(path), bom + "[SOFTWARE\\Mirevant\\korvane\\WebServer]\n\"Auth\"=\"\"\n");
}

// The hive named through a symbolic link (absolute, relative, or a chain):
// every write replaces the file the link names, and the link stays a link.
TEST_F(Hive, WritesThroughALinkReplaceTheFileItNames) {
    const std::string real = dir + "/conf/real.reg";
    WriteWhole(real, "[SOFTWARE\\A]\n\"Old\"=\"x\"\n");
    // A mode other than 0600, so that the check after the first write can see it change.
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    std::filesystem::create_directories(dir + "/etc");
    struct Case {
        const char* what;
        std::string target;  // of the link at path
    };
    // The relative target counts from the link's directory, dir/etc, not from the working
    // directory. The chain leads from path to second and from there to the real file.
    const Case cases[] = {{"absolute", real}, {"relative", "../conf/real.reg"}, {"chain", dir + "/etc/second"}};
    std::filesystem::create_symlink(real, dir + "/etc/second");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the link and not the file behind it, so values pile up in the real file from
        // round to round.
        std::filesystem::remove(path);
        std::filesystem::create_symlink(c.target, path);
        ASSERT_TRUE(HiveSetValue("SOFTWARE\\A", c.what, kHiveTypeText, Sz("through the link")));
        // Renaming a new file onto path itself would leave a plain file here and the real one out
        // of date.
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_NE(ReadFileText(real).find(std::string("\"") + c.what + "\"=\"through the link\""), std::string::npos)
            << ReadFileText(real);
        struct stat st {};
        ASSERT_EQ(stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the written file is the hive, mode 0600";
        // An edit of the file the link names is what the next read sees.
        WriteWhole(real, ReadFileText(real) + "\"Edited\"=\"" + c.what + "\"\n");
        HiveValue value;
        // From the second round on the section holds two Edited lines. The later one wins, so the
        // answer must be this round's word and not the one before.
        ASSERT_TRUE(HiveQueryValue("SOFTWARE\\A", "Edited", value));
        EXPECT_EQ(value.bytes, Sz(c.what));
    }
    // Nothing was written beside the link.
    EXPECT_EQ(DirectoryEntries(dir + "/etc"), (std::set<std::string>{"registry.reg", "second"}));
}

// Once the hive has been read, losing it (deleted, emptied, or overwritten
// with bytes that are no text) never turns it into fresh defaults: reads
// answer from the hive last read, and writes put nothing in its place.
TEST_F(Hive, ALostHiveKeepsAnsweringFromTheLastRead) {
    const std::string key = "SOFTWARE\\Mirevant\\korvane\\WebServer";
    struct Loss {
        const char* what;
        std::function<void()> make;
    };
    // The length 16 makes the bytes after the embedded NULs part of the damaged file as well.
    const Loss losses[] = {
        {"deleted", [&] { std::filesystem::remove(path); }},
        {"emptied", [&] { WriteWhole(path, ""); }},
        {"garbage", [&] { WriteWhole(path, std::string("\x01\xff garbage\0\0[x]\n", 16)); }},
    };
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.what);
        // Needs a readable hive: the first round creates it, later rounds find the one restored at
        // the end of the round before.
        ASSERT_TRUE(HiveSetValue(key, "Auth", kHiveTypeText, Sz("kept")));
        HiveValue value;
        // This read gives the hive something to remember; the loss must come after it.
        ASSERT_TRUE(HiveQueryValue(key, "Auth", value));
        loss.make();
        // The word for no file keeps a deleted hive apart from an emptied one in the comparison
        // below.
        const std::string lost = std::filesystem::exists(path) ? ReadFileText(path) : "<none>";
        // Repeated because one answer from memory must not use up or replace what is remembered.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(HiveQueryValue(key, "Auth", value));
            EXPECT_EQ(value.bytes, Sz("kept"));
        }
        // Accepting the write would put a new file over whatever could still be recovered, here
        // with an empty Auth value.
        EXPECT_FALSE(HiveSetValue(key, "Auth", kHiveTypeText, Sz(""))) << "a write replaced the lost hive";
        EXPECT_EQ(std::filesystem::exists(path) ? ReadFileText(path) : "<none>", lost);
        // A readable hive put back is read again.
        WriteWhole(path, "[" + key + "]\n\"Auth\"=\"restored\"\n");
        // The remembered hive must give way as soon as the file can be read, or a repair would
        // have no effect.
        ASSERT_TRUE(HiveQueryValue(key, "Auth", value));
        EXPECT_EQ(value.bytes, Sz("restored"));
    }
}
