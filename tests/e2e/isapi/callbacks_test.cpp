// The server callbacks as an extension running in the real binary sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "extension_site.h"
#include "sdk/httpext.h"

namespace {

// vars.dll answers "ok=R error=E size=S touched=T overrun=O\n" and the value.
struct VariableCase {
    // A query without SIZE gets a buffer of 4096 bytes, as the failed lookups in ReadHeadersByName
    // report.
    std::string query;    // NAME or NAME,SIZE
    std::string headers;  // extra request header lines, each ending in CR LF
    // kFound is a marker, not text from the extension: Check replaces it with the report computed
    // from value.
    std::string report;   // the first line, or kFound
    std::string value;    // the rest of the body
};

// A successful lookup: the size is the value's length and its NUL.
const std::string kFound = "found";

// The expected size counts the terminating NUL, so "/vars.dll" with its 9 characters reports
// size=10 and an empty value reports size=1.
std::string FoundReport(const std::string& value) {
    return "ok=1 error=0 size=" + std::to_string(value.size() + 1) + " touched=1 overrun=0";
}

class ServerVariables : public ExtensionSite {
protected:
    void SetUp() override {
        Install("vars.dll");
        StartServer();
    }
    // Sends each case as its own GET and compares report and value separately. A failed ASSERT
    // returns from this helper only: the remaining cases are skipped, but the calling test goes
    // on. The path parameter lets a test add extra path after the extension's name.
    void Check(const std::vector<VariableCase>& cases, const std::string& path = "/vars.dll") {
        for (const VariableCase& c : cases) {
            HttpResponse response = server->Get(path + "?" + c.query, c.headers);
            ASSERT_EQ(response.status, 200) << c.query << "\n" << response.raw;
            // Only the first newline separates report from value. Values such as ALL_HTTP contain
            // newlines of their own, which must stay in the value.
            size_t newline = response.body.find('\n');
            ASSERT_NE(newline, std::string::npos) << c.query << ": " << response.body;
            EXPECT_EQ(response.body.substr(0, newline), c.report == kFound ? FoundReport(c.value) : c.report)
                << c.query;
            EXPECT_EQ(response.body.substr(newline + 1), c.value) << c.query;
        }
    }
};

TEST_F(ServerVariables, FollowTheSizeProtocol) {
    // "Korvane/2.0.6a" has 14 characters and needs 15 bytes with its NUL, so 14 is the largest
    // size that fails and 15 the smallest that works. A buffer that is too small is left untouched
    // and the needed size is reported instead. An empty value still needs one byte, which is why
    // AUTH_TYPE succeeds with size 1.
    Check({
        {"SERVER_SOFTWARE,5", "", "ok=0 error=122 size=15 touched=0 overrun=0", ""},
        {"SERVER_SOFTWARE,14", "", "ok=0 error=122 size=15 touched=0 overrun=0", ""},
        {"SERVER_SOFTWARE,15", "", "ok=1 error=0 size=15 touched=1 overrun=0", "Korvane/2.0.6a"},
        {"SERVER_SOFTWARE,0", "", "ok=0 error=122 size=15 touched=0 overrun=0", ""},
        {"AUTH_TYPE,1", "", "ok=1 error=0 size=1 touched=1 overrun=0", ""},
        // Unknown names and absent headers leave the size as it was.
        {"GATEWAY_INTERFACE,77", "", "ok=0 error=1413 size=77 touched=0 overrun=0", ""},
        {"CONTENT_LENGTH,77", "", "ok=0 error=232 size=77 touched=0 overrun=0", ""},
        {"CONTENT_TYPE,77", "", "ok=0 error=232 size=77 touched=0 overrun=0", ""},
    });
}

TEST_F(ServerVariables, AnswerFromTheRequestAndTheConnection) {
    // The port is read from the running server, so it has to be fetched after SetUp.
    const std::string port = std::to_string(server->port);
    // Get adds no Host header of its own, so the first cases show the values taken from the
    // connection. A Host header then overrides SERVER_NAME and SERVER_PORT, with port 80 when it
    // names none, while SERVER_ADDR keeps the address of the connection. Variable names match in
    // either case.
    Check({
        {"SERVER_PORT", "", kFound, port},
        {"server_port", "", kFound, port},
        {"SERVER_NAME", "", kFound, "127.0.0.1"},
        {"SERVER_ADDR", "Host: example.org:8081\r\n", kFound, "127.0.0.1"},
        {"SERVER_NAME", "Host: example.org:8081\r\n", kFound, "example.org"},
        {"SERVER_PORT", "Host: example.org:8081\r\n", kFound, "8081"},
        {"SERVER_PORT", "Host: example.org\r\n", kFound, "80"},
        {"REMOTE_ADDR", "", kFound, "127.0.0.1"},
        {"REMOTE_HOST", "", kFound, "127.0.0.1"},
        {"REQUEST_METHOD", "", kFound, "GET"},
        {"QUERY_STRING", "", kFound, "QUERY_STRING"},
        {"SCRIPT_NAME", "", kFound, "/vars.dll"},
        {"URL", "", kFound, "/vars.dll"},
        {"HTTPS", "", kFound, "OFF"},
        {"SERVER_PORT_SECURE", "", kFound, "0"},
        {"SERVER_PROTOCOL", "", kFound, "HTTP/1.0"},
        {"AUTH_USER", "", kFound, ""},
        {"REMOTE_USER", "", kFound, ""},
        {"PATH_INFO", "", kFound, ""},
    });
}

TEST_F(ServerVariables, ReadHeadersByName) {
    // The part after HTTP_ is matched against header names without regard to case, with each "_"
    // standing for "-". HTTP_USER_AGENT therefore finds User-Agent, and the same lookup without
    // that header fails and leaves the size at 4096.
    Check({
        {"HTTP_USER_AGENT", "User-Agent: korvane-test/1.0\r\n", kFound,
         "korvane-test/1.0"},
        {"HTTP_ACCEPT_LANGUAGE", "Accept-Language: de-CH, fr;q=0.5\r\n", kFound,
         "de-CH, fr;q=0.5"},
        {"http_accept_language", "accept-language: en\r\n", kFound, "en"},
        // HTTP_X_UNDER asks for X-Under; a header spelt with "_" cannot be reached.
        {"HTTP_X_UNDER", "X_Under: 1\r\n", "ok=0 error=232 size=4096 touched=0 overrun=0", ""},
        {"HTTP_USER_AGENT", "", "ok=0 error=232 size=4096 touched=0 overrun=0", ""},
        // The first of two headers of one name.
        {"HTTP_X_TWICE", "X-Twice: first\r\nX-Twice: second\r\n", kFound, "first"},
    });
}

TEST_F(ServerVariables, AllRawAndAllHttpListTheHeaders) {
    // ALL_RAW keeps the header lines as they were sent, CR LF included. ALL_HTTP rewrites them:
    // "User-Agent: u/1" becomes "HTTP_USER_AGENT:u/1", with no space after the colon and a bare LF
    // at the end. Without headers both succeed with an empty value.
    Check({
        {"ALL_RAW", "Host: example.org\r\nUser-Agent: raw/2\r\n", kFound,
         "Host: example.org\r\nUser-Agent: raw/2\r\n"},
        {"ALL_RAW", "", kFound, ""},
        // The content headers are left out; the server did not authenticate
        // this request, so Authorization is passed on.
        {"ALL_HTTP",
         "User-Agent: u/1\r\nContent-Type: text/plain\r\nAccept-Language: en\r\nAuthorization: Basic eDp5\r\n",
         kFound,
         "HTTP_USER_AGENT:u/1\nHTTP_ACCEPT_LANGUAGE:en\nHTTP_AUTHORIZATION:Basic eDp5\n"},
        {"ALL_HTTP", "", kFound, ""},
    });
}

TEST_F(ServerVariables, PathInfoFollowsTheExtensionsName) {
    site.WriteHtml("more/path", "x");
    // The URL is split after the extension's name: SCRIPT_NAME gets the part up to it, PATH_INFO
    // the rest, and URL both together. PATH_TRANSLATED places the rest directly under the HTML
    // directory, not under vars.dll.
    Check({{"PATH_INFO", "", kFound, "/more/path"},
           {"SCRIPT_NAME", "", kFound, "/vars.dll"},
           {"URL", "", kFound, "/vars.dll/more/path"},
           {"PATH_TRANSLATED", "", kFound, site.htmlDir + "/more/path"}},
          "/vars.dll/more/path");
}

TEST_F(ServerVariables, TheControlBlockCarriesTheRequest) {
    site.WriteHtml("more/path", "x");
    // The query "block" makes vars.dll list its control block instead of looking up a variable.
    // Head and body go out in one request, so all 5 bytes of "hello" are expected to be available
    // at once.
    HttpResponse response = server->Request(
        "POST /vars.dll/more/path?block HTTP/1.0\r\nContent-Type: text/x-test\r\nContent-Length: 5\r\n\r\nhello");
    char version[16];
    std::snprintf(version, sizeof version, "0x%x", HSE_VERSION);
    // The structure's size and the version come from the header this test is compiled with, so the
    // comparison checks that the server fills the block with the same layout.
    EXPECT_EQ(response.body, "cbSize=" + std::to_string(sizeof(EXTENSION_CONTROL_BLOCK)) +
                                 "\ndwVersion=" + version +
                                 "\ndwHttpStatusCode=200\nlpszLogData=\nlpszMethod=POST\n"
                                 "lpszQueryString=block\nlpszPathInfo=/more/path\nlpszPathTranslated=" +
                                 site.htmlDir +
                                 "/more/path\ncbTotalBytes=5\ncbAvailable=5\nlpbData=hello\n"
                                 "lpszContentType=text/x-test\n");
    // The comparison above uses the HSE_VERSION macro on the expected side and would follow a
    // changed header, so the number itself is pinned here.
    EXPECT_EQ(std::string(version), "0x50000");

    // A GET has no body and no content type: zeros and empty texts, never null.
    response = server->Get("/vars.dll?block");
    // The newlines at both ends tie the match to whole lines; without the inner ones
    // "cbTotalBytes=0" could also match the start of a longer value.
    EXPECT_NE(response.body.find("\ncbTotalBytes=0\ncbAvailable=0\nlpbData=\nlpszContentType=\n"), std::string::npos)
        << response.body;
    // With nothing after the extension's name there is no path to translate, so both texts are
    // empty rather than the HTML directory.
    EXPECT_NE(response.body.find("\nlpszPathInfo=\nlpszPathTranslated=\n"), std::string::npos) << response.body;
}

class AuthenticatedVariables : public ServerVariables {
protected:
    // The settings have to be written before the base SetUp, because that call already starts the
    // server.
    void SetUp() override {
        site.SetString("WebServer", "Auth", "-alice:secret");
        site.SetDword("WebServer", "LocalAuth", 1);  // loopback clients must log in too
        ServerVariables::SetUp();
    }
};

TEST_F(AuthenticatedVariables, AuthorizationIsReadableButLeftOutOfAllHttp) {
    // Every case has to carry the login itself; the last check shows that a request without it is
    // refused.
    const std::string login = "Authorization: Basic YWxpY2U6c2VjcmV0\r\nUser-Agent: u/1\r\n";
    // Here the server did check the login, so ALL_HTTP drops Authorization, unlike in
    // AllRawAndAllHttpListTheHeaders. Asking for HTTP_AUTHORIZATION by name still returns it, and
    // AUTH_USER and REMOTE_USER give the user name alone.
    Check({
        {"HTTP_AUTHORIZATION", login, kFound, "Basic YWxpY2U6c2VjcmV0"},
        {"ALL_HTTP", login, kFound, "HTTP_USER_AGENT:u/1\n"},
        {"AUTH_TYPE", login, kFound, "Basic"},
        {"AUTH_USER", login, kFound, "alice"},
        {"REMOTE_USER", login, kFound, "alice"},
    });
    EXPECT_EQ(server->Get("/vars.dll?AUTH_TYPE").status, 401);
}

// sendex.dll sends heads in each way ServerSupportFunction offers.
class ResponseHeads : public ExtensionSite {
protected:
    void SetUp() override {
        Install("sendex.dll");
        StartServer();
    }
};

TEST_F(ResponseHeads, AreSentExactlyAsAsked) {
    struct Case {
        std::string query;
        std::string raw;
    };
    // The whole raw response is compared, so any header the server added on its own would fail the
    // test. The heads stay as incomplete as the extension made them: nullheader has no blank line,
    // ex0 an empty status, and excut a status code without a reason phrase.
    const Case cases[] = {
        {"null", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>null status</p>"},
        {"nullheader", "HTTP/1.0 202 Accepted\r\n"},
        {"ex", "HTTP/1.0 201 Created\r\nContent-Type: text/plain\r\n\r\ncreated"},
        {"ex0", "HTTP/1.0 \r\nX-Test: 1\r\n\r\n"},
        {"excut", "HTTP/1.0 201\r\nX-Test: 1\r\n\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server->Get("/sendex.dll?" + c.query).raw, c.raw) << c.query;
    }
    // The status recorded is the block's, not the head's; the head's bytes
    // are not counted.
    auto record = WaitForAccess("GET /sendex.dll?ex HTTP/1.0");
    // WaitForAccess returns an empty optional when no record appears in time, so this has to be
    // checked before the record is read.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, 200);
    // These are the 7 letters of the body "created".
    EXPECT_EQ(record->bytes, 7);
    record = WaitForAccess("GET /sendex.dll?ex0 HTTP/1.0");
    ASSERT_TRUE(record);
    // The ex0 response is a head without a body, so nothing is counted although the client
    // received bytes.
    EXPECT_EQ(record->bytes, 0);
}

TEST_F(ResponseHeads, OtherRequestCodesDoNothingAndKeepTheLastError) {
    // Redirect, send URL, done with session, map URL to path, I/O completion,
    // and a code no interface defines.
    for (int code : {1, 2, 4, 1001, 1005, 1012, 77777}) {
        HttpResponse response = server->Get("/sendex.dll?other," + std::to_string(code));
        // The reply is this line alone, without a status line, so none of the codes made the
        // server send anything itself.
        EXPECT_EQ(response.raw, "result=0 lasterror=4242\n") << "code " << code;
    }
}

// echo.dll sends the body back with the counts it was given.
class RequestBodies : public ExtensionSite {
protected:
    void SetUp() override {
        Install("echo.dll");
        StartServer();
    }
    // Builds a repeatable body in which misplaced bytes show. The step of 7 visits all 26 letters
    // in each run of 26, and i / 26 shifts every run by one: index 0 gives 'a', 1 gives 'h', 26
    // gives 'b'. The pattern repeats only after 676 bytes, so tests should compare the length as
    // well.
    static std::string Body(size_t length) {
        std::string body(length, '\0');
        for (size_t i = 0; i < length; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
        return body;
    }
};

TEST_F(RequestBodies, TheBytesThatCameWithTheHeadAreAvailableAndTheRestIsRead) {
    const std::string body = Body(10000);
    const std::string head = "POST /echo.dll HTTP/1.0\r\nContent-Length: 10000\r\n\r\n";
    // The head and the first 1000 bytes in one piece; the rest a moment later.
    std::string raw = SendInPieces(*server, {head + body.substr(0, 1000), body.substr(1000)}, 300, false);
    HttpResponse response = ParseResponse(raw);
    ASSERT_EQ(response.status, 200) << raw.substr(0, 300);
    EXPECT_EQ(response.Header("X-Total-Bytes"), "10000");
    EXPECT_EQ(response.Header("X-Available"), "1000");
    EXPECT_EQ(response.body.size(), body.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing 10000 characters twice.
    EXPECT_TRUE(response.body == body) << "the echoed body differs";
}

TEST_F(RequestBodies, ARealClientGetsItsBodyBack) {
    const std::string body = Body(20000);
    const std::string bodyPath = site.root + "/curl-body.bin";
    {
        FILE* file = std::fopen(bodyPath.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // The file has to be closed before curl starts, since buffered bytes may not have reached
        // it until then.
        std::fwrite(body.data(), 1, body.size(), file);
        std::fclose(file);
    }
    // --data-binary sends the file unchanged, --http1.0 fixes the protocol version, and --max-time
    // ends the test if the server never answers. -s with -S hides the progress display but still
    // prints errors.
    const std::string command = "curl -s -S --max-time 10 --http1.0 -H 'Content-Type: application/x-test' "
                                "--data-binary @" + bodyPath + " http://127.0.0.1:" +
                                std::to_string(server->port) + "/echo.dll";
    FILE* curl = popen(command.c_str(), "r");
    ASSERT_NE(curl, nullptr);
    std::string echoed;
    char buffer[4096];
    // fread returns 0 at the end of curl's output; the last piece is usually shorter than the
    // buffer, so only n bytes are appended.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, curl)) > 0;) echoed.append(buffer, n);
    // pclose waits for curl and returns its exit status, so 0 also means that curl itself saw no
    // transfer error.
    EXPECT_EQ(pclose(curl), 0);
    EXPECT_EQ(echoed.size(), body.size());
    EXPECT_TRUE(echoed == body) << "curl got another body back";
}

TEST_F(RequestBodies, ReadClientReturnsWhatCameWhenTheClientCloses) {
    const std::string head = "POST /echo.dll?once,4096 HTTP/1.0\r\nContent-Length: 4096\r\n\r\n";
    // The head travels alone, so nothing is available at first. After the pause 100 of the 4096
    // announced bytes follow, and the half-close ends the stream while the reply can still be
    // received. ReadClient then succeeds with the short count.
    std::string raw = SendInPieces(*server, {head, Body(100)}, 300, true);
    HttpResponse response = ParseResponse(raw);
    ASSERT_EQ(response.status, 200) << raw;
    EXPECT_EQ(response.body, "readclient ok=1 size=100 available=0 total=4096\n");
}

TEST_F(RequestBodies, ReadClientAfterTheClientClosedGivesNothing) {
    const std::string head = "POST /echo.dll?once,50 HTTP/1.0\r\nContent-Length: 50\r\n\r\n";
    // With the head as the only piece the pause is never used. The stream ends before any body
    // byte, so ReadClient fails with size 0 instead of succeeding with an empty read.
    std::string raw = SendInPieces(*server, {head}, 0, true);
    HttpResponse response = ParseResponse(raw);
    ASSERT_EQ(response.status, 200) << raw;
    EXPECT_EQ(response.body, "readclient ok=0 size=0 available=0 total=50\n");
}

}  // namespace
