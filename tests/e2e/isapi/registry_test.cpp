// The extension registry in the real binary: one load per file, the
// preload of a default document, termination at shutdown.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "extension_site.h"

namespace fs = std::filesystem;

namespace {

class Registry : public ExtensionSite {};

TEST_F(Registry, OneFileIsLoadedOnceHoweverItsPathIsWritten) {
    Install("hello.dll");
    // The link leads to the same file, so its canonical path, and with it the key, is that of
    // hello.dll.
    fs::create_symlink(site.htmlDir + "/hello.dll", site.htmlDir + "/alias.dll");
    // The HTML directory itself written with "." and ".." parts.
    site.SetString("Directories", "HtmlDir", site.baseDir + "/Logs/../HTML/.");
    // The ".." in the path above can only be resolved if the directory before it exists, so the
    // log directory is created before the server starts.
    fs::create_directories(site.logDir);
    StartServer();

    for (const char* path : {"/hello.dll", "/alias.dll", "/hello.dll"}) {
        EXPECT_EQ(server->Get(path).status, 200) << path;
    }
    // Names are case-sensitive here: another spelling is another (missing) file.
    EXPECT_EQ(server->Get("/HELLO.DLL").status, 404);
    std::vector<std::string> loaded = EventLines("Loaded ISAPI DLL");
    // This has to be an ASSERT, because the next line reads the first element.
    ASSERT_EQ(loaded.size(), 1u) << site.ReadEventLog();
    EXPECT_NE(loaded[0].find("Loaded ISAPI DLL " + KeyOf("hello.dll") + "."), std::string::npos) << loaded[0];
}

TEST_F(Registry, ADefaultDocumentThatIsAnExtensionIsLoadedAtStartup) {
    Install("hello.dll", "start.dll");
    // No index.html is written, so the search for a default document goes on to start.dll.
    site.SetString("WebServer", "DefHtmlFile", "index.html start.dll");
    StartServer();
    ASSERT_TRUE(server->WaitForLog("Korvane is awaiting connections..."));
    // The log is copied before any request is sent, so a load found in it can only come from the
    // startup.
    std::string before = site.ReadEventLog();
    EXPECT_NE(before.find("Loaded ISAPI DLL " + KeyOf("start.dll") + "."), std::string::npos)
        << "not loaded before the first request:\n"
        << before;

    HttpResponse response = server->Get("/");
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.body.find("Hello from an extension"), std::string::npos);
    ASSERT_TRUE(server->WaitForLog("Connection accepted from 127.0.0.1."));
    std::string log = site.ReadEventLog();
    // The preload's own connection object took serial 1.
    EXPECT_NE(log.find("[2] Connection accepted from 127.0.0.1."), std::string::npos) << log;
    EXPECT_EQ(log.find("[1] Connection accepted"), std::string::npos) << log;
    // Both searches return the first occurrence, so this compares the order of the two events in
    // the log.
    EXPECT_LT(log.find("Loaded ISAPI DLL"), log.find("Connection accepted"));
    // Serving "/" used the preloaded module and did not load it again.
    EXPECT_EQ(CountOf(log, "Loaded ISAPI DLL"), 1);
}

TEST_F(Registry, AnHtmlDefaultDocumentLoadsNothingAtStartup) {
    Install("hello.dll");
    site.WriteHtml("index.html", "<p>plain</p>");
    StartServer();
    ASSERT_TRUE(server->WaitForLog("Korvane is awaiting connections..."));
    EXPECT_EQ(server->Get("/").body, "<p>plain</p>");
    // The server is stopped first, so that a shutdown line would be in the log by the time it is
    // searched.
    EXPECT_EQ(server->Stop(), 0);
    EXPECT_EQ(EventLines("Loaded ISAPI DLL").size(), 0u);
    EXPECT_EQ(EventLines("Shutting down ISAPI DLL(s)...").size(), 0u) << "no extension was loaded";
}

TEST_F(Registry, WithoutADefaultDocumentThePreloadJustEnds) {
    Install("hello.dll");
    StartServer();
    ASSERT_TRUE(server->WaitForLog("Korvane is awaiting connections..."));
    // hello.dll is installed but is not a default document, so "/" finds nothing to serve. The
    // module is loaded only by the request that names it.
    EXPECT_EQ(server->Get("/").status, 403);
    EXPECT_EQ(server->Get("/hello.dll").status, 200);
    EXPECT_EQ(EventLines("Loaded ISAPI DLL").size(), 1u);
}

TEST_F(Registry, ShutdownTerminatesEachExtensionInKeyOrderWithMustUnload) {
    Install("term.dll", "b.dll");
    Install("term.dll", "a.dll");
    Install("noterm.dll");
    Install("failver.dll");
    StartServer();
    // b.dll is requested before a.dll, so a trace with a.dll first proves key order and not load
    // order.
    for (const char* path : {"/b.dll", "/noterm.dll", "/a.dll", "/failver.dll"}) server->Get(path);
    EXPECT_EQ(server->Stop(), 0) << server->Output();

    // failver.dll traces its version call but no termination, since it never became a loaded
    // extension. noterm.dll leaves no line at all. The 2 is the flag each terminated module
    // received.
    EXPECT_EQ(Trace(), "version failver.dll\nterminate a.dll 2\nterminate b.dll 2\n");
    std::string log = site.ReadEventLog();
    size_t shutdown = log.find("Shutting down ISAPI DLL(s)...");
    ASSERT_NE(shutdown, std::string::npos) << log;
    EXPECT_EQ(CountOf(log, "Shutting down ISAPI DLL(s)..."), 1);
    EXPECT_LT(shutdown, log.find("Korvane exiting."));
}

TEST_F(Registry, AFaultingTerminateExtensionDoesNotStopTheShutdown) {
    // The faulting module gets the name that sorts first, so b.dll's termination can only be
    // traced if the shutdown goes on after the fault.
    Install("fault.dll", "a.dll");
    Install("term.dll", "b.dll");
    StartServer({"KORVANE_FAULT_IN_TERMINATE=1"});
    EXPECT_EQ(server->Get("/b.dll").status, 200);
    EXPECT_EQ(server->Get("/a.dll").status, 200);
    EXPECT_EQ(server->Stop(), 0) << server->Output();
    // The first line names fault.dll although the file was installed as a.dll.
    EXPECT_EQ(Trace(), "terminate fault.dll 2\nterminate b.dll 2\n");
    EXPECT_EQ(EventLines("Korvane exiting.").size(), 1u);
}

TEST_F(Registry, NoShutdownLineWhenOnlyFailingModulesWereAskedFor) {
    Install("noproc.dll");
    StartServer();
    EXPECT_EQ(server->Get("/noproc.dll").status, 500);
    EXPECT_EQ(server->Stop(), 0);
    EXPECT_EQ(EventLines("Could not initialize ISAPI DLL").size(), 1u);
    // A module that failed to initialize leaves nothing to terminate, so the shutdown message is
    // left out.
    EXPECT_EQ(EventLines("Shutting down ISAPI DLL(s)...").size(), 0u);
}

}  // namespace
