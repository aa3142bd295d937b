// The static-file responder when the platform layer's calls fail as no real
// fault makes them fail on demand: the zero-copy send refused (the copy loop
// takes over with the same bytes) or failing part-way, and a read of the
// file that fails (the client gets the head and what was read, the log
// tells why).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/error_codes.h"
#include "platform/failure_injection.h"
#include "support/connection_fixture.h"
#include "support/file_text.h"
#include "support/scratch_dir.h"
#include "support/test_server.h"
#include "support/text_search.h"

#if defined(KORVANE_FAILURE_INJECTION)

namespace {

using platform::FailurePoint;

// Bytes in which a lost, doubled or reordered piece shows: each 4096-byte
// piece differs from its neighbours, and the sizes below are no multiple
// of a piece.
std::string FileBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    return bytes;
}

struct Arm {
    FailurePoint point;
    int nth;
    int code;
};

struct FailureCase {
    const char* name;
    size_t size;
    std::vector<Arm> arms;
    const char* logged;  // the error line the log holds once; "" for none
    long bodyBytes;      // what the client gets of the body: -1 all, -2 some
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class StaticFileFailure : public AcceptedConnection, public ::testing::WithParamInterface<FailureCase> {
protected:
    void SetUp() override {
        AcceptedConnection::SetUp();
        connection.method = "GET";
    }
    void TearDown() override {
        platform::FailuresDisarm();
        AcceptedConnection::TearDown();
    }

    // Serves a file of size bytes with the arms set, while the client reads
    // at once; the body the client received (after the head).
    std::string Serve(size_t size, const std::vector<Arm>& arms) {
        file = FileBytes(size);
        const std::string path = directory.File("page.bin");
        WriteFileText(path, file);
        connection.targetPath = path;
        for (const Arm& arm : arms) platform::FailureArm(arm.point, arm.nth, arm.code);
        std::string received;
        std::thread reader([&] { received = ReceiveUntilClose(client, 20000); });
        connection.SendStaticFile();
        connection.Close();
        reader.join();
        for (const Arm& arm : arms) {
            EXPECT_FALSE(platform::FailureArmed(arm.point)) << "the armed failure never came";
        }
        const HttpResponse response = ParseResponse(received);
        EXPECT_EQ(response.status, 200) << received.substr(0, 200);
        EXPECT_EQ(response.Header("Content-Length"), std::to_string(size));
        EXPECT_EQ(connection.headerBytes, static_cast<int64_t>(response.head.size()));
        return response.body;
    }

    ScratchDir directory{"korvane-static"};
    std::string file;
};


TEST_P(StaticFileFailure, ClientGetsWhatWasSentAndTheLogSaysWhy) {
    const FailureCase& c = GetParam();
    const std::string body = Serve(c.size, c.arms);
    const std::string log = sink.Text();
    if (c.bodyBytes == -1) {
        EXPECT_TRUE(body == file) << body.size() << " of " << file.size() << " bytes, or other bytes";
        EXPECT_TRUE(connection.completed);
    } else {
        EXPECT_FALSE(connection.completed);
        if (c.bodyBytes == -2) {
            EXPECT_GT(body.size(), 0u);
            EXPECT_LT(body.size(), file.size());
        } else {
            EXPECT_EQ(body.size(), static_cast<size_t>(c.bodyBytes));
        }
        // Never a piece twice or out of order: what came is the file's start.
        EXPECT_TRUE(file.compare(0, body.size(), body) == 0) << "the body is not the start of the file";
        EXPECT_EQ(connection.bytesSent, connection.headerBytes + static_cast<int64_t>(body.size()));
    }
    if (*c.logged != '\0') {
        EXPECT_EQ(CountOf(log, std::string("[t] ") + c.logged + "\r\n"), 1) << log;
    }
    EXPECT_EQ(CountOf(log, "error"), *c.logged != '\0' ? 1 : 0) << log;
}

constexpr int kReadFault = platform::kErrorAccessDenied;

INSTANTIATE_TEST_SUITE_P(
    Failures, StaticFileFailure,
    ::testing::Values(
        // A system that cannot send this file directly says so before a byte
        // has gone: the copy loop sends the whole body.
        FailureCase{"ZeroCopyRefused", 300001, {{FailurePoint::SocketSendFile, 1, platform::kSocketInvalidArgument}},
                    "", -1},
        FailureCase{"ZeroCopyNotSupported", 300001, {{FailurePoint::SocketSendFile, 1, platform::kErrorNotSupported}},
                    "", -1},
        // Once part of the body went out, a refusal ends the transfer: no
        // copy from the start after it.
        FailureCase{"ZeroCopyRefusedPartWay", 3 << 20,
                    {{FailurePoint::SocketSendFile, 2, platform::kSocketInvalidArgument}},
                    "Winsock send error : 10022.", -2},
        FailureCase{"ZeroCopyReset", 300001, {{FailurePoint::SocketSendFile, 1, platform::kSocketConnectionReset}},
                    "Winsock send error : 10054.", 0},
        // The file's side of the zero-copy send, the read of a file small
        // enough to go out with its head, and a read in the copy loop.
        FailureCase{"ZeroCopyFileFault", 300001, {{FailurePoint::SocketSendFile, 1, kReadFault}},
                    "File read error 5.", 0},
        FailureCase{"ReadOfASmallFile", 1000, {{FailurePoint::FileRead, 1, kReadFault}}, "File read error 5.", 0},
        FailureCase{"ReadInTheCopy", 300001,
                    {{FailurePoint::SocketSendFile, 1, platform::kSocketInvalidArgument},
                     {FailurePoint::FileRead, 2, kReadFault}},
                    "File read error 5.", 4096}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace

#endif
