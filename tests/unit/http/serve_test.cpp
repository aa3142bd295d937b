// The request driver over real TCP on 127.0.0.1: a connection object serves
// one connection from a listening socket on a thread of its own while the
// test plays the client.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "http/http_date.h"
#include "log/event_log.h"
#include "platform/error_codes.h"
#include "support/connection_fixture.h"
#include "support/file_text.h"
#include "support/scratch_dir.h"

namespace {

// The date comes from the same formatter the server uses, so this page checks which time is sent,
// not how it is written. Callers pass the connection's own requestTime, since here the real clock
// sets it.
std::string ErrorPage(int status, const std::string& phrase, time_t requestTime) {
    const std::string title = std::to_string(status) + " " + phrase;
    return "HTTP/1.0 " + title +
           "\r\n"
           "Server: Korvane/2.0.6a\r\n"
           "Date: " +
           FormatDateHeader(requestTime) +
           "\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/html\r\n"
           "Connection: close\r\n"
           "\r\n"
           "<HTML>\r\n"
           "<HEAD><TITLE>" +
           title + "</TITLE></HEAD>\r\n<BODY><H1>" + phrase + "</H1></BODY>\r\n</HTML>\r\n";
}

// What the client saw, and whether the stream ended in an orderly close
// (end of stream) rather than a reset.
struct Received {
    std::string data;
    bool orderlyEnd = false;
};

Received ReceiveAll(int fd) {
    Received received;
    StreamEnd end = StreamEnd::TimedOut;
    received.data = ReceiveUntilClose(fd, 10000, &end);
    // A reset and a time-out both count as a failed ending; only an end of stream is orderly.
    received.orderlyEnd = end == StreamEnd::Closed;
    return received;
}

// Serve runs on the server thread while the test thread is the client. The connection's fields
// have no lock, so tests set them before StartServing and read them after Finish, whose join makes
// the server's writes visible.
class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(listener.socket, platform::kInvalidSocket);
        RecordLogOf(connection, sink);
        connection.timings.ioTimeoutMs = 3000;
    }
    void TearDown() override {
        // After a failed assertion the test leaves before Finish, and destroying a thread that is
        // still joinable would end the whole program.
        if (server.joinable()) server.join();
        if (client >= 0) ::close(client);
    }

    // Connects and lets the connection object serve the connection.
    void StartServing() {
        // Thread and client may start in either order, since the listener already exists and
        // queues a connection made before the accept.
        server = std::thread([this] { connection.Serve(listener.socket); });
        client = ConnectLoopback(listener.port);
        ASSERT_GE(client, 0);
    }
    // Reads the response until the server's half-close, closes the client so
    // the drain ends, and waits for Serve to return.
    Received Finish() {
        Received received = ReceiveAll(client);
        ::close(client);
        client = -1;
        server.join();
        return received;
    }

    ScopedLogLevel detail{1};
    // Members are destroyed in reverse order, so the sink and the listener outlive the connection
    // declared after them.
    RecordingSink sink;
    LoopbackListener listener;
    HttpConnection connection;
    std::thread server;
    int client = -1;
};

// A refused request line is answered at once: the client sends no blank line and still gets 400,
// not the time-out page.
TEST_F(ServeTest, OneWordRequestLineGetsTheExact400Page) {
    StartServing();
    ASSERT_TRUE(SendText(client, "HELLO\r\n"));
    const Received received = Finish();

    const std::string page = ErrorPage(400, "Bad Request", connection.requestTime);
    EXPECT_EQ(received.data, page);
    EXPECT_TRUE(received.orderlyEnd);
    EXPECT_EQ(connection.status, 400);
    EXPECT_FALSE(connection.completed);
    EXPECT_EQ(connection.bytesSent, static_cast<int>(page.size()));
    // HELLO and its CRLF make 7 bytes; the stored request line leaves the CRLF out.
    EXPECT_EQ(connection.bytesReceived, 7);
    EXPECT_EQ(connection.requestLine, "HELLO");
    EXPECT_EQ(connection.socket, platform::kInvalidSocket);
    EXPECT_GT(connection.requestTime, 0);

    const std::string log = sink.Text();
    EXPECT_NE(log.find("[t] Connection accepted from 127.0.0.1.\r\n"), std::string::npos) << log;
    // The logged count covers header block and body together, the same total as bytesSent.
    EXPECT_NE(log.find("[t] Connection completed unsuccessfully, " + std::to_string(page.size()) +
                       " bytes transferred.\r\n"),
              std::string::npos)
        << log;
    // The line was refused, so there is no URL to report.
    EXPECT_EQ(log.find("Requested URL"), std::string::npos) << log;
}

TEST_F(ServeTest, SilentClientGets408AfterTheTimeOut) {
    // Set before the thread starts, so that Serve sees the short limit from its first wait and
    // nothing races with it.
    connection.timings.ioTimeoutMs = 300;
    StartServing();
    const Received received = Finish();
    EXPECT_EQ(received.data, ErrorPage(408, "Request Timeout", connection.requestTime));
    EXPECT_TRUE(received.orderlyEnd);
    EXPECT_EQ(connection.status, 408);
    EXPECT_EQ(connection.bytesReceived, 0);
    const std::string log = sink.Text();
    EXPECT_NE(log.find("Connection completed unsuccessfully"), std::string::npos) << log;
    // Silence is answered with 408 but not logged as a receive error, unlike a client that ends
    // its stream early.
    EXPECT_EQ(log.find("Winsock receive error"), std::string::npos) << log;
}

TEST_F(ServeTest, ClientClosingEarlyGets500AndMessage1670WithError0) {
    StartServing();
    // The blank line that ends the headers is missing, so the server is still reading when the
    // stream ends. These 16 and 9 bytes make a count of 25.
    const std::string partial = "GET / HTTP/1.0\r\nHost: x\r\n";
    ASSERT_TRUE(SendText(client, partial));
    ::shutdown(client, SHUT_WR);
    const Received received = Finish();
    EXPECT_EQ(received.data, ErrorPage(500, "Internal Server Error", connection.requestTime));
    EXPECT_TRUE(received.orderlyEnd);
    EXPECT_EQ(connection.status, 500);
    EXPECT_EQ(connection.bytesReceived, static_cast<int>(partial.size()));
    EXPECT_EQ(connection.requestLine, "GET / HTTP/1.0");
    const std::string log = sink.Text();
    // The number is 0 because the stream ended in order and no socket call failed.
    EXPECT_NE(log.find("[t] Winsock receive error: 0.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Connection completed unsuccessfully"), std::string::npos) << log;
}

// The request is refused after its first 7 bytes, yet the count reaches 20007, because the server
// keeps reading after its response. Closing a TCP socket with unread data can send a reset, which
// may cost the client the page.
TEST_F(ServeTest, BytesReceivedCountsWhatIsDrainedAfterTheResponse) {
    StartServing();
    const std::string sent = "HELLO\r\n" + std::string(20000, 'z');
    ASSERT_TRUE(SendText(client, sent));
    ::shutdown(client, SHUT_WR);
    const Received received = Finish();
    EXPECT_EQ(received.data, ErrorPage(400, "Bad Request", connection.requestTime));
    EXPECT_EQ(connection.bytesReceived, static_cast<int>(sent.size()));
}

TEST_F(ServeTest, NulInTheRequestIsRefusedWith400) {
    StartServing();
    ASSERT_TRUE(SendText(client, "GET /index.html%00.exe HTTP/1.0\r\n\r\n"));
    const Received received = Finish();
    EXPECT_EQ(received.data, ErrorPage(400, "Bad Request", connection.requestTime));
}

// The URL is logged after decoding, so %0D%0A would otherwise break the line and let the rest pass
// for an entry of connection 1. Each control byte appears as a backslash, x and two hex digits,
// while the decoded space stays as it is.
TEST_F(ServeTest, RequestedUrlIsLoggedWithControlBytesEscaped) {
    StartServing();
    ASSERT_TRUE(SendText(client, "GET /a%0D%0A[1]%20forged%1B[2J HTTP/1.0\r\n\r\n"));
    const Received received = Finish();
    // Which page comes back does not matter here, only that the request was answered.
    EXPECT_NE(connection.status, 0);
    EXPECT_EQ(received.data.compare(0, 9, "HTTP/1.0 "), 0) << received.data;
    const std::string log = sink.Text();
    EXPECT_NE(log.find("[t] Requested URL: /a\\x0D\\x0A[1] forged\\x1B[2J\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1B'), std::string::npos);
}

TEST_F(ServeTest, FailedAcceptLogs1677AndNothingElse) {
    // The socket was never put into the listening state, so accept fails at once and Serve can run
    // on the test thread without a client.
    platform::SocketHandle notListening = platform::SocketCreateTcp();
    ASSERT_NE(notListening, platform::kInvalidSocket);
    connection.Serve(notListening);
    platform::SocketClose(notListening);
    EXPECT_EQ(connection.status, 0);
    EXPECT_EQ(connection.lastError, platform::kSocketInvalidArgument);
    const std::string log = sink.Text();
    EXPECT_NE(log.find("[t] Winsock accept error: 10022.\r\n"), std::string::npos) << log;
    // Neither the accepted nor the completed line may appear, since there never was a connection.
    EXPECT_EQ(log.find("Connection"), std::string::npos) << log;
}

TEST(HttpConnectionLog, EachObjectTakesTheNextSerialAndLogsWithItsPrefix) {
    ScratchDir directory("korvane-log");
    ASSERT_FALSE(directory.path.empty());
    ScopedLogLevel detail(1);
    EventLog* saved = eventLog;
    uint32_t first = 0;
    {
        EventLog log(directory.path.c_str(), "Korvane.log", "KV", "None", 0);
        eventLog = &log;
        {
            HttpConnection a;
            // The counter is shared by the whole process and earlier tests have moved it on, so
            // the first serial is read here instead of assumed.
            first = ConnectionSerial.load();
            HttpConnection b;
            EXPECT_EQ(ConnectionSerial.load(), first + 1);
            LogText(a.log.get(), 1, "line of a");
            LogText(b.log.get(), 1, "line of b");
        }
        // The global pointer is put back after both connections are gone and before the log it
        // points to is destroyed. The file is read only after that, once the log object has ended.
        eventLog = saved;
    }
    const std::string content = ReadFileText(directory.File("Korvane.log"));
    EXPECT_NE(content.find("[" + std::to_string(first) + "] line of a"), std::string::npos) << content;
    EXPECT_NE(content.find("[" + std::to_string(first + 1) + "] line of b"), std::string::npos) << content;
}

}  // namespace
