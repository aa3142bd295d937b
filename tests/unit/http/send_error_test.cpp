/*
 * Checks the error page that SendError writes for a status, as the client receives it over a
 * loopback connection. The fixture fixes the request time and method, Page sends and then reads
 * until the close, and the result is compared with text built by Head and Body. One test spells
 * the whole page out instead, so that a mistake in those helpers cannot hide. The others vary one
 * input at a time: status, method, realm, date or a client that is gone.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/connection_fixture.h"

namespace {

constexpr time_t kExampleTime = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// The extra text goes between Content-Type and Connection and must bring its own CRLF.
std::string Head(const std::string& statusLine, const std::string& extra = "") {
    return "HTTP/1.0 " + statusLine +
           "\r\n"
           "Server: Korvane/2.0.6a\r\n"
           "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/html\r\n" +
           extra + "Connection: close\r\n\r\n";
}

std::string Body(const std::string& title, const std::string& phrase) {
    return "<HTML>\r\n<HEAD><TITLE>" + title + "</TITLE></HEAD>\r\n<BODY><H1>" + phrase + "</H1></BODY>\r\n</HTML>\r\n";
}

class SendErrorTest : public AcceptedConnection {
protected:
    void SetUp() override {
        AcceptedConnection::SetUp();
        // SendError is called without a request having been parsed, so the values it takes from
        // one are set by hand.
        connection.requestTime = kExampleTime;
        connection.method = "GET";
    }

    // Sends the page and returns what the client received.
    std::string Page(int status) {
        connection.SendError(status);
        return ResponseAfterClose();
    }
};

TEST_F(SendErrorTest, NotFoundPageByteForByte) {
    const std::string expected =
        "HTTP/1.0 404 Not Found\r\n"
        "Server: Korvane/2.0.6a\r\n"
        "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/html\r\n"
        "Connection: close\r\n"
        "\r\n"
        "<HTML>\r\n"
        "<HEAD><TITLE>404 Not Found</TITLE></HEAD>\r\n"
        "<BODY><H1>Not Found</H1></BODY>\r\n"
        "</HTML>\r\n";
    EXPECT_EQ(Page(404), expected);
    EXPECT_EQ(connection.status, 404);
    // The offset of the first body byte equals the length of the header block, blank line
    // included.
    EXPECT_EQ(connection.headerBytes, static_cast<int>(expected.find("<HTML>")));
    EXPECT_EQ(connection.bytesSent, static_cast<int>(expected.size()));
    // An error page does not count as a completed request, even when all its bytes went out.
    EXPECT_FALSE(connection.completed);
}

TEST_F(SendErrorTest, StatusTable) {
    struct Case {
        int status;
        const char* phrase;
    };
    // A status without a phrase of its own borrows that of 400 but keeps its number: -7 gives the
    // status line HTTP/1.0 -7 Bad Request.
    const Case cases[] = {
        {403, "Forbidden"},        {408, "Request Timeout"},       {411, "Length Required"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {400, "Bad Request"},
        {405, "Bad Request"},      {200, "Bad Request"},           {-7, "Bad Request"},
    };
    for (const Case& c : cases) {
        HttpConnection other;
        LoopbackListener second;
        // The client can connect before Accept runs on this same thread, because the listening
        // socket queues the connection.
        int peer = ConnectLoopback(second.port);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(other.Accept(second.socket, nullptr));
        other.requestTime = kExampleTime;
        other.method = "GET";
        other.SendError(c.status);
        // Closing comes before the read, which otherwise would wait for an end of stream that this
        // thread has yet to cause.
        other.Close();
        const std::string number = std::to_string(c.status);
        EXPECT_EQ(ReceiveUntilClose(peer), Head(number + " " + c.phrase) + Body(number + " " + c.phrase, c.phrase))
            << c.status;
        EXPECT_EQ(other.status, c.status);
        ::close(peer);
    }
}

TEST_F(SendErrorTest, NotModifiedHasNoBody) {
    const std::string page = Page(304);
    EXPECT_EQ(page, Head("304 Not Modified"));
    EXPECT_EQ(connection.headerBytes, static_cast<int>(page.size()));
    EXPECT_EQ(connection.bytesSent, connection.headerBytes);
}

TEST_F(SendErrorTest, HeadRequestGetsTheHeaderBlockOnly) {
    connection.method = "HEAD";
    const std::string page = Page(500);
    EXPECT_EQ(page, Head("500 Internal Server Error"));
    EXPECT_EQ(connection.headerBytes, static_cast<int>(page.size()));
}

// The method is compared with case, so only the upper-case HEAD suppresses the body.
TEST_F(SendErrorTest, LowerCaseHeadStillGetsABody) {
    connection.method = "head";
    EXPECT_EQ(Page(404), Head("404 Not Found") + Body("404 Not Found", "Not Found"));
}

TEST_F(SendErrorTest, UnauthorizedCarriesTheRealmOfTheArea) {
    EXPECT_EQ(Page(401), Head("401 Unauthorized", "WWW-Authenticate: BASIC realm=\"\"\r\n") +
                             Body("401 Unauthorized", "Unauthorized"));
}

TEST_F(SendErrorTest, RealmIsTheAreaRoot) {
    connection.area.root = "/private";
    EXPECT_EQ(Page(401), Head("401 Unauthorized", "WWW-Authenticate: BASIC realm=\"/private\"\r\n") +
                             Body("401 Unauthorized", "Unauthorized"));
}

TEST_F(SendErrorTest, DateIsTheRequestTimeNotTheSendingTime) {
    connection.requestTime = 0;
    EXPECT_NE(Page(404).find("\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\n"), std::string::npos);
}

TEST_F(SendErrorTest, FailedSendIsNotReported) {
    CloseWithReset(client);
    client = -1;
    // The reset must have reached the server's socket first; a send before that could still be
    // taken by the kernel and counted in bytesSent.
    ASSERT_TRUE(WaitReadable(connection.socket, 5000));
    connection.SendError(404);
    EXPECT_EQ(connection.status, 404);
    EXPECT_EQ(connection.bytesSent, 0);
    EXPECT_EQ(sink.Text(), "");
}

}  // namespace
