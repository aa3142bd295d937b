// The registry inside this process, with the example extension modules:
// loading once, the failure cases and their log lines, termination order.
#include "http/isapi/extension_registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log/event_log.h"
#include "log/log.h"
#include "support/scoped_log_level.h"
#include "support/scratch_dir.h"
#include "support/test_server.h"
#include "support/text_search.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own directory, a trace file for the example modules and a private event log
// installed in the global eventLog. Tests keep their registry in a local variable, so its
// destructor unloads the modules before TearDown takes that log away.
class RegistryTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path.empty());
        // The canonical form is needed because IsMapped searches for keys in the kernel's list of
        // mappings, which shows resolved paths.
        root = fs::canonical(scratch.path).string();
        tracePath = root + "/trace.txt";
        // The modules learn the trace path through the environment, so it must be set before a
        // test loads one.
        setenv("KORVANE_EXTENSION_LOG", tracePath.c_str(), 1);
        savedLog = eventLog;
        log = std::make_unique<EventLog>(root.c_str(), "Korvane.log", "KV", "None", 0);
        eventLog = log.get();
    }
    void TearDown() override {
        // The global pointer is restored before the log is destroyed, so it never points at a dead
        // object.
        eventLog = savedLog;
        log.reset();
        unsetenv("KORVANE_EXTENSION_LOG");
        // Environment variables belong to the whole process, so a switch left set would make
        // modules in later tests throw or fault.
        for (const char* name : {"KORVANE_THROW_IN_VERSION", "KORVANE_FAULT_IN_VERSION", "KORVANE_FAULT_IN_TERMINATE",
                                 "KORVANE_THROW_IN_TERMINATE"}) {
            unsetenv(name);
        }
    }

    // A copy of a built example under a name of our choosing; its key.
    std::string Install(const std::string& example, const std::string& name) {
        fs::copy_file(ExamplePath(example), root + "/" + name, fs::copy_options::overwrite_existing);
        return MakeExtensionKey(root + "/" + name);
    }
    std::string EventLogText() const { return ReadFileText(root + "/Korvane.log"); }
    std::string Trace() const { return ReadFileText(tracePath); }
    // Asks the kernel and not the registry, which shows whether the library has really left the
    // process.
    bool IsMapped(const std::string& path) const {
        return ReadFileText("/proc/self/maps").find(path) != std::string::npos;
    }

    ScratchDir scratch{"korvane-registry"};
    ScopedLogLevel level{1};
    std::string root;
    std::string tracePath;
    std::unique_ptr<EventLog> log;
    EventLog* savedLog = nullptr;
};

TEST_F(RegistryTest, LoadsAModuleOnceAndKeepsItsEntry) {
    std::string key = Install("hello.dll", "hello.dll");
    ExtensionRegistry registry;
    ExtensionEntry* first = registry.FindOrLoad(key);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->pfnGetExtensionVersion, nullptr);
    EXPECT_NE(first->pfnHttpExtensionProc, nullptr);
    EXPECT_NE(first->pfnTerminateExtension, nullptr);
    // The same pointer, the count of one and the single log line below together show that the
    // second request was served from the existing entry.
    EXPECT_EQ(registry.FindOrLoad(key), first);
    EXPECT_EQ(registry.Count(), 1u);
    EXPECT_EQ(CountOf(EventLogText(), "Loaded ISAPI DLL " + key + "."), 1) << EventLogText();
    EXPECT_TRUE(IsMapped(key));

    registry.UnloadAll();
    EXPECT_EQ(registry.Count(), 0u);
    EXPECT_FALSE(IsMapped(key)) << "the module is still mapped after UnloadAll";
}

TEST_F(RegistryTest, ConcurrentFirstRequestsShareOneLoad) {
    std::string key = Install("hello.dll", "hello.dll");
    ExtensionRegistry registry;
    constexpr int kThreads = 16;
    std::vector<ExtensionEntry*> entries(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread writes only its own element of a vector that is already full size, so the
        // results need no lock.
        threads.emplace_back([&, i] { entries[i] = registry.FindOrLoad(key); });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_NE(entries[0], nullptr);
    // A set collapses equal pointers, so size 1 means that all 16 threads received the same entry.
    EXPECT_EQ(std::set<ExtensionEntry*>(entries.begin(), entries.end()).size(), 1u);
    EXPECT_EQ(registry.Count(), 1u);
    EXPECT_EQ(CountOf(EventLogText(), "Loaded ISAPI DLL "), 1);
}

TEST_F(RegistryTest, AModuleWithoutTerminateExtensionLoadsAndIsFreedWithoutACall) {
    std::string key = Install("noterm.dll", "noterm.dll");
    {
        ExtensionRegistry registry;
        ExtensionEntry* entry = registry.FindOrLoad(key);
        ASSERT_NE(entry, nullptr);
        // A missing TerminateExtension is allowed and shows up as a null pointer, so unloading has
        // to test for it before calling.
        EXPECT_EQ(entry->pfnTerminateExtension, nullptr);
    }  // the destructor unloads
    EXPECT_FALSE(IsMapped(key));
}

// One way for a load to fail. The lines and the trace describe a single attempt; the test makes
// two and expects both doubled.
struct FailureCase {
    const char* name;
    const char* example;        // null: no file at all; "": a file that is no module
    const char* environment;    // set while loading, or null
    std::vector<std::string> lines;  // in this order, "%k" standing for the key
    std::string trace;          // what the module's entry points traced
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// RegistryTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class RegistryFailure : public RegistryTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(RegistryFailure, LeavesNoEntryLogsWhyAndTriesAgainNextTime) {
    const FailureCase& c = GetParam();
    std::string path = root + "/" + c.name + ".dll";
    if (c.example == nullptr) {
        // nothing there
    } else if (std::string(c.example).empty()) {
        std::ofstream(path) << "MZ but not a module\n";
    } else {
        fs::copy_file(ExamplePath(c.example), path);
    }
    if (c.environment != nullptr) setenv(c.environment, "1", 1);
    // Computed after the file is in place, since resolving a path depends on what exists. The
    // "missing" case has no file, and its path keeps its spelling.
    std::string key = MakeExtensionKey(path);

    ExtensionRegistry registry;
    EXPECT_EQ(registry.FindOrLoad(key), nullptr);
    EXPECT_EQ(registry.Count(), 0u);
    std::string afterFirst = EventLogText();
    // The second request must repeat the whole attempt, which shows that a failure is not
    // remembered.
    EXPECT_EQ(registry.FindOrLoad(key), nullptr);
    std::string afterSecond = EventLogText();

    size_t at = 0;
    for (std::string line : c.lines) {
        if (size_t k = line.find("%k"); k != std::string::npos) line.replace(k, 2, key);
        // Each search starts where the previous line was found, so a line that occurs only earlier
        // in the log counts as missing.
        at = afterFirst.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << afterFirst;
        EXPECT_EQ(CountOf(afterSecond, line), 2) << line;
    }
    EXPECT_EQ(CountOf(afterSecond, "Loaded ISAPI DLL"), 0);
    // For "failver" this is "version failver.dll" twice, once per attempt; modules that trace
    // nothing give an empty string.
    EXPECT_EQ(Trace(), c.trace + c.trace);
    registry.UnloadAll();
    // The trace must not grow here, because a module whose initialisation failed is never told to
    // terminate.
    EXPECT_EQ(Trace(), c.trace + c.trace) << "a module that failed was terminated";
    EXPECT_FALSE(IsMapped(key));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryFailure,
    testing::Values(
        FailureCase{"missing", nullptr, nullptr, {"Could not load ISAPI DLL %k, error code 126."}, ""},
        FailureCase{"garbage", "", nullptr, {"Could not load ISAPI DLL %k, error code 193."}, ""},
        // Without HttpExtensionProc the module is not even initialised.
        FailureCase{"noproc", "noproc.dll", nullptr, {"Could not initialize ISAPI DLL %k."}, ""},
        FailureCase{"failver",
                    "failver.dll",
                    nullptr,
                    {"ISAPI GetExtensionVersion() failed.", "Could not initialize ISAPI DLL %k."},
                    "version failver.dll\n"},
        FailureCase{"throwver",
                    "throw.dll",
                    "KORVANE_THROW_IN_VERSION",
                    {"ISAPI GetExtensionVersion() caused an exception.", "Could not initialize ISAPI DLL %k."},
                    ""},
        FailureCase{"faultver",
                    "fault.dll",
                    "KORVANE_FAULT_IN_VERSION",
                    {"ISAPI GetExtensionVersion() caused an exception.", "Could not initialize ISAPI DLL %k."},
                    ""}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, UnloadAllTerminatesInAscendingKeyOrderWithMustUnload) {
    std::string c = Install("term.dll", "c.dll");
    std::string a = Install("term.dll", "a.dll");
    std::string b = Install("term.dll", "b.dll");
    ExtensionRegistry registry;
    // Loaded as c, a, b so that neither load order nor its reverse could pass for ascending key
    // order.
    for (const std::string& key : {c, a, b}) ASSERT_NE(registry.FindOrLoad(key), nullptr) << key;
    EXPECT_EQ(registry.Count(), 3u);
    // Loading leaves the trace empty, so everything read after UnloadAll comes from termination.
    EXPECT_EQ(Trace(), "");

    registry.UnloadAll();
    EXPECT_EQ(Trace(), "terminate a.dll 2\nterminate b.dll 2\nterminate c.dll 2\n");
    EXPECT_EQ(registry.Count(), 0u);
    for (const std::string& key : {a, b, c}) EXPECT_FALSE(IsMapped(key)) << key;

    // Unloaded means gone: the next request loads it anew.
    ASSERT_NE(registry.FindOrLoad(a), nullptr);
    // The log is appended to across both loads, so the reload brings the count for this key to 2.
    EXPECT_EQ(CountOf(EventLogText(), "Loaded ISAPI DLL " + a + "."), 2);
}

TEST_F(RegistryTest, AFaultOrExceptionInTerminateExtensionDoesNotStopTheOthers) {
    // Only the terminate switches are set, so all three modules still initialise and load
    // normally.
    setenv("KORVANE_FAULT_IN_TERMINATE", "1", 1);
    setenv("KORVANE_THROW_IN_TERMINATE", "1", 1);
    std::string faulting = Install("fault.dll", "a.dll");
    std::string throwing = Install("throw.dll", "b.dll");
    std::string tracing = Install("term.dll", "c.dll");
    ExtensionRegistry registry;
    for (const std::string& key : {tracing, throwing, faulting}) ASSERT_NE(registry.FindOrLoad(key), nullptr);

    registry.UnloadAll();
    // Key order puts the faulting module first and the throwing one second, so the last line
    // proves that unloading went on past both. Those two trace their built names, while term.dll
    // reports the name it was installed under.
    EXPECT_EQ(Trace(), "terminate fault.dll 2\nterminate throw.dll\nterminate c.dll 2\n");
    EXPECT_EQ(registry.Count(), 0u);
    EXPECT_FALSE(IsMapped(faulting));
    EXPECT_FALSE(IsMapped(tracing));
}

}  // namespace
