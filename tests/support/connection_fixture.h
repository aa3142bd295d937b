#pragma once
// An HttpConnection accepted from a real loopback listener, with a plain
// client socket on the other end and the connection's log going to a sink
// that keeps every line, for tests of request handling over TCP.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "http/http_connection.h"
#include "log/log.h"
#include "support/loopback_peer.h"
#include "support/scoped_log_level.h"

// Keeps everything a ConnectionLog hands over.
class RecordingSink : public LogSink {
public:
    void WriteRaw(const char* data, int length) override {
        std::lock_guard<std::mutex> guard(lock);
        text.append(data, static_cast<size_t>(length));
    }
    void WriteLine(const char* format, va_list args) override {
        char line[1024];
        std::vsnprintf(line, sizeof line, format, args);
        std::lock_guard<std::mutex> guard(lock);
        text += line;
        text += "\r\n";
    }
    std::string Text() {
        std::lock_guard<std::mutex> guard(lock);
        return text;
    }
    bool Contains(const std::string& part) { return Text().find(part) != std::string::npos; }

private:
    std::mutex lock;
    std::string text;
};

// Gives the connection a log that writes to sink, keeping its serial prefix.
inline void RecordLogOf(HttpConnection& connection, RecordingSink& sink, const std::string& serial = "t") {
    connection.log = std::make_unique<ConnectionLog>(&sink);
    connection.log->SetPrefix(serial.c_str());
}

class AcceptedConnection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(listener.socket, platform::kInvalidSocket);
        RecordLogOf(connection, sink);
        client = ConnectLoopback(listener.port);
        ASSERT_GE(client, 0);
        ASSERT_TRUE(connection.Accept(listener.socket, &connection.clientAddress));
        connection.SetTimeouts(5000, 5000);
    }
    void TearDown() override {
        if (client >= 0) ::close(client);
    }

    // Everything the connection sent, once it has closed its end.
    std::string ResponseAfterClose() {
        connection.Close();
        return ReceiveUntilClose(client);
    }

    ScopedLogLevel detail{1};  // every line reaches the sink at once
    RecordingSink sink;
    LoopbackListener listener;
    int client = -1;
    HttpConnection connection;
};
