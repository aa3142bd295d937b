// Calling extensions in the real binary: what is recorded for each outcome,
// faults and exceptions, modules that cannot serve, and many at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "extension_site.h"

namespace {

class Invocation : public ExtensionSite {
protected:
    void SetUp() override {
        for (const char* name : {"hello.dll", "status.dll", "fault.dll", "throw.dll", "noproc.dll"}) Install(name);
        // The name ends like a module's but the content is plain text, so loading it has to fail.
        site.WriteHtml("garbage.dll", "this is not a module\n");
        StartServer();
    }
    // Whatever the extensions did, the server shuts down cleanly afterwards.
    void TearDown() override {
        // The server is missing if SetUp failed early, and not running if a test has stopped it
        // already. Otherwise every test, including those with faults, also checks for exit code 0.
        if (server && server->Running()) {
            EXPECT_EQ(server->Stop(), 0) << server->Output();
        }
    }
    // ASSERT cannot be used in a function that returns a value. A missing record is therefore
    // reported with EXPECT and answered with -1 in both fields, which no expected status or byte
    // count equals.
    AccessRecord Access(const std::string& path) {
        auto record = WaitForAccess("GET " + path + " HTTP/1.0");
        EXPECT_TRUE(record) << "no access-log record for " << path << "\n" << site.ReadAccessLog();
        return record.value_or(AccessRecord{-1, -1});
    }
};

TEST_F(Invocation, TheStatusIsTheBlocksAndTheBytesAreTheBodys) {
    struct Case {
        std::string path;
        int responseStatus;  // in the status line the client sees, 0 for none
        std::string body;
        int recordedStatus;
    };
    // The status the client sees and the recorded one are independent. With head404 the extension
    // sends its own 404 head but the record says 200; with code=302 the client sees 200 and the
    // record says 302.
    const Case cases[] = {
        {"/hello.dll", 200, "", 200},  // body checked below
        {"/status.dll?head404", 404, "not here\n", 200},
        {"/status.dll?code=302", 200, "status set\n", 302},
        {"/status.dll?error", 503, "busy\n", 503},
        {"/status.dll?pending", 200, "fine\n", 200},
    };
    for (const Case& c : cases) {
        HttpResponse response = server->Get(c.path);
        EXPECT_EQ(response.status, c.responseStatus) << c.path;
        if (!c.body.empty()) {
            EXPECT_EQ(response.body, c.body) << c.path;
        }
        AccessRecord record = Access(c.path);
        EXPECT_EQ(record.status, c.recordedStatus) << c.path;
        // The count covers the body only, so it equals the parsed body's size and not that of the
        // raw response.
        EXPECT_EQ(record.bytes, static_cast<int>(response.body.size())) << c.path;
    }
    HttpResponse hello = server->Get("/hello.dll");
    EXPECT_NE(hello.body.find("Hello from an extension"), std::string::npos) << hello.raw;
    EXPECT_EQ(hello.Header("Content-Length"), std::to_string(hello.body.size()));
}

TEST_F(Invocation, NothingWrittenIsStatus200WithNoBytes) {
    HttpResponse response = server->Get("/status.dll?none");
    // The server adds no head or error page of its own when the extension writes nothing.
    EXPECT_EQ(response.raw, "");
    AccessRecord record = Access("/status.dll?none");
    EXPECT_EQ(record.status, 200);
    EXPECT_EQ(record.bytes, 0);
    // The serial found in the request's own line picks out the completion line that belongs to
    // this request.
    std::string serial = SerialOf("Requested ISAPI DLL: " + site.htmlDir + "/status.dll");
    ASSERT_FALSE(serial.empty());
    EXPECT_EQ(EventLines(serial + " Connection completed successfully, 0 bytes transferred.").size(), 1u)
        << site.ReadEventLog();
}

TEST_F(Invocation, StatusZeroLeavesNoAccessRecord) {
    HttpResponse response = server->Get("/status.dll?code=0");
    EXPECT_EQ(response.body, "status set\n");
    // A later request's record shows that the first one's would be there by now.
    server->Get("/status.dll?code=201");
    EXPECT_EQ(Access("/status.dll?code=201").status, 201);
    // A short wait is enough, because the record of the later request has already appeared.
    EXPECT_FALSE(WaitForAccess("GET /status.dll?code=0 HTTP/1.0", 200));
}

TEST_F(Invocation, AFaultOrExceptionBeforeWritingGivesThe500Page) {
    for (const std::string query : {"before", "trap"}) {
        HttpResponse response = server->Get("/fault.dll?" + query);
        EXPECT_EQ(response.status, 500) << query << "\n" << response.raw;
        EXPECT_EQ(Access("/fault.dll?" + query).status, 500);
    }
    for (const std::string query : {"before", "int"}) {
        // An int thrown by the extension is no status of ours: 500 all the same.
        HttpResponse response = server->Get("/throw.dll?" + query);
        EXPECT_EQ(response.status, 500) << query << "\n" << response.raw;
        EXPECT_EQ(Access("/throw.dll?" + query).status, 500);
    }
    // Each failed request logs both messages under its own serial, and ends unsuccessfully.
    std::vector<std::string> caught = EventLines("ISAPI HttpExtensionProc() caused an exception.");
    // Two faults and two exceptions were provoked above, one line for each.
    EXPECT_EQ(caught.size(), 4u) << site.ReadEventLog();
    for (const std::string& line : caught) {
        // The whole line, with its stamp and serial, is the search text, so SerialOf finds this
        // very line and not another request's message.
        std::string serial = SerialOf(line);
        ASSERT_FALSE(serial.empty()) << line;
        EXPECT_EQ(EventLines(serial + " Unknown exception caught while processing request.").size(), 1u) << serial;
        EXPECT_EQ(EventLines(serial + " Connection completed unsuccessfully").size(), 1u) << serial;
    }
    // The server goes on serving, the faulting module included.
    EXPECT_EQ(server->Get("/hello.dll").status, 200);
    EXPECT_EQ(server->Get("/fault.dll?none").body, "no fault\n");
    EXPECT_EQ(server->Get("/throw.dll?none").body, "no exception\n");
}

TEST_F(Invocation, AFaultOrExceptionAfterWritingJustEndsTheResponse) {
    for (const std::string path : {"/fault.dll?after", "/throw.dll?after"}) {
        HttpResponse response = server->Get(path);
        // The head with status 200 has already gone out when the extension fails, so no error page
        // can replace it. The client keeps what was written, and only the access record shows 500.
        EXPECT_EQ(response.raw, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\npartial response") << path;
        AccessRecord record = Access(path);
        EXPECT_EQ(record.status, 500) << path;
        // "partial response" has 16 characters.
        EXPECT_EQ(record.bytes, 16) << path;
    }
    EXPECT_EQ(EventLines("ISAPI HttpExtensionProc() caused an exception.").size(), 2u);
    EXPECT_EQ(EventLines("Unknown exception caught while processing request.").size(), 2u);
    EXPECT_EQ(server->Get("/hello.dll").status, 200);
}

TEST_F(Invocation, AModuleThatCannotServeGives500EveryTime) {
    const std::string noproc = KeyOf("noproc.dll");
    const std::string garbage = KeyOf("garbage.dll");
    // The second round shows that a failed load is not remembered as a success: each request tries
    // again and logs its own line, hence the counts of 2 below.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(server->Get("/noproc.dll").status, 500);
        EXPECT_EQ(server->Get("/garbage.dll").status, 500);
    }
    ASSERT_TRUE(server->WaitForLog("Could not load ISAPI DLL " + garbage));
    EXPECT_EQ(EventLines("Could not initialize ISAPI DLL " + noproc + ".").size(), 2u) << site.ReadEventLog();
    EXPECT_EQ(EventLines("Could not load ISAPI DLL " + garbage + ", error code 193.").size(), 2u);
    EXPECT_EQ(EventLines("Loaded ISAPI DLL").size(), 0u);
    EXPECT_EQ(Trace(), "") << "GetExtensionVersion of a module without HttpExtensionProc was called";
    EXPECT_EQ(Access("/noproc.dll").status, 500);
}

TEST_F(Invocation, SixtyFourRequestsAtOnceIntoOneExtension) {
    // The server is already running here; a module is looked up when it is requested, so it can be
    // added later.
    Install("echo.dll");
    constexpr int kClients = 64;
    // Both vectors get their full size before any thread starts. Each thread then uses only its
    // own element, so no lock is needed and no reallocation can move the elements.
    std::vector<std::string> bodies(kClients);
    std::vector<HttpResponse> responses(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        // Length and letter differ between neighbouring clients, so a mixed-up reply shows: client
        // 3 sends 500 + 111 = 611 times 'd' after its prefix.
        bodies[i] = "client " + std::to_string(i) + " " + std::string(static_cast<size_t>(500 + i * 37), 'a' + i % 26);
        // i is captured by value because the loop changes it while the threads run; the vectors
        // are shared by reference.
        clients.emplace_back([&, i] {
            responses[i] = server->Request("POST /echo.dll HTTP/1.0\r\nContent-Length: " +
                                           std::to_string(bodies[i].size()) + "\r\n\r\n" + bodies[i]);
        });
    }
    // All threads have to be joined before their responses are read.
    for (auto& client : clients) client.join();
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(responses[i].status, 200) << "client " << i;
        EXPECT_TRUE(responses[i].body == bodies[i]) << "client " << i << " got another body";
    }
    // Many requests may ask for the module before it is loaded, yet it is loaded once.
    EXPECT_EQ(EventLines("Loaded ISAPI DLL " + KeyOf("echo.dll") + ".").size(), 1u);
}

}  // namespace
