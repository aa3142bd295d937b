// What an extension module can reach of the server: GetLastError and
// SetLastError, nothing else. A module whose globals are named like the
// server's own keeps them to itself, whatever it writes into them.
#include <gtest/gtest.h>

#include <stdio.h>

#include <set>
#include <sstream>
#include <string>

#include "served_site.h"

// A sanitizer runtime linked into the executable exports its own entry
// points, and the toolchain decides which.
#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_SANITIZED 1
#endif
#endif

namespace {

// Names of the defined symbols that nm prints for a file; options select
// which, and only those of the given types (nm's letters) are kept.
std::set<std::string> Symbols(const std::string& options, const std::string& file, const std::string& types) {
    std::set<std::string> names;
    const std::string command = "nm " + options + " '" + file + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[4096];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name && type.size() == 1 && types.find(type) != std::string::npos) {
            names.insert(name);
        }
    }
    pclose(pipe);
    return names;
}

class Exports : public ServedSite {};

// The executable's dynamic symbol table holds, of the symbols the server's
// own code defines, only the two last-error calls. (Versioned entries are
// the C and C++ libraries' own data, copied into the executable.)
TEST_F(Exports, TheExecutableExportsOnlyTheLastErrorCalls) {
    const std::set<std::string> exported = Symbols("-D --defined-only", KORVANE_BINARY, "TDBRVWu");
    ASSERT_TRUE(exported.count("GetLastError") && exported.count("SetLastError"))
        << "nm found " << exported.size() << " exported symbols";
    // Strong definitions of the server's code (weak ones are instances of
    // library templates that the C++ library defines as well).
    std::set<std::string> ours;
    std::istringstream libraries(KORVANE_SERVER_LIBRARIES);
    for (std::string library; std::getline(libraries, library, '|');) {
        if (library.empty()) continue;
        const std::set<std::string> defined = Symbols("--defined-only --extern-only", library, "TDBR");
        EXPECT_FALSE(defined.empty()) << library;
        ours.insert(defined.begin(), defined.end());
    }
    ASSERT_GT(ours.size(), 100u) << KORVANE_SERVER_LIBRARIES;
    for (const std::string& name : exported) {
        EXPECT_EQ(ours.count(name), 0u) << name << " of the server's code is exported";
    }
#if !defined(KORVANE_SANITIZED)
    // Without a sanitizer runtime, nothing else at all.
    for (const std::string& name : exported) {
        if (name.find('@') != std::string::npos) continue;
        EXPECT_TRUE(name == "GetLastError" || name == "SetLastError") << name << " is exported";
    }
#endif
}

// The module reads its own initial log level and then overwrites the
// names of the log level, the event log, the pool and the settings: had
// they bound to the server's, the server would log nothing more, or die at
// its next line.
TEST_F(Exports, AModulesGlobalsNamedLikeOursStayItsOwn) {
    site.CopyIntoHtml(ExamplePath("shadow.dll"), "shadow.dll");
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(ServesNormalRequest());

    const HttpResponse first = server->Get("/shadow.dll");
    EXPECT_EQ(first.status, 200) << first.raw;
    EXPECT_EQ(first.body, "processLogLevel at load 7, now 99\n");
    EXPECT_EQ(server->Get("/shadow.dll").body, "processLogLevel at load 7, now 99\n");
    ASSERT_TRUE(ServesNormalRequest());
    // Still logging at its own level 1: the loaded module and the trace of
    // a request made after it.
    EXPECT_TRUE(server->WaitForLog("Loaded ISAPI DLL " + site.htmlDir + "/shadow.dll."));
    server->Get("/after-the-module.html");
    EXPECT_TRUE(server->WaitForLog("Requested URL: /after-the-module.html"));
    EXPECT_EQ(server->Stop(), 0) << server->Output();
}

}  // namespace
