#pragma once
// The byte-stream end of one accepted connection: a 4096-byte receive buffer
// from which request lines are read, complete sends, byte counters and the
// Winsock error of the last failure. Every wait on the client is bounded:
// each call by the time-outs, and each phase in all by its ClientPace (the
// request head and the final drain get one receive time-out in all; a
// request body and a response must keep the minimum rate). A call refused
// by its pace fails as a time-out (platform::kSocketTimedOut). Nothing here logs or
// throws.
#include <cstdint>

#include "net/client_pace.h"
#include "platform/handles.h"

// How ReadLine's line ended.
enum class LineEnd {
    Newline,  // a LF (with its CR, if any)
    Closed,   // the client closed its side before a line end
    Failed,   // a receive failed (lastError) before a line end
    Cut,      // longer than the destination; the rest stays in the stream
};

class ConnectionSocket {
public:
    static constexpr int kBufferSize = 4096;

    ConnectionSocket();
    virtual ~ConnectionSocket();
    ConnectionSocket(const ConnectionSocket&) = delete;
    ConnectionSocket& operator=(const ConnectionSocket&) = delete;

    // Accepts one connection from the listener; peer (network order) may be
    // null. The connection takes over the listener's non-blocking mode,
    // unless blocking asks for a blocking connection whatever that mode.
    bool Accept(platform::SocketHandle listener, uint32_t* peer, bool blocking = false);
    void Close();
    // One recv: bytes received, 0 when the peer closed, -1 on error.
    int Receive(char* destination, int size);
    // Refills buffer with one Receive of up to 4096 bytes; discards unread bytes.
    int Fill();
    // Sends the whole block: length, or the bytes sent before a failure, or -1
    // when nothing could be sent.
    int SendAll(const char* data, int length);
    // SendAll for bytes that more data or CloseGracefully's half-close
    // follows at once: they may be held back to go out with it, the end of
    // a response in the same segment as its end of stream.
    int SendAllHeld(const char* data, int length);
    // Sends count bytes of the open file fd from offset without copying them
    // through user space, waiting for room as SendAll does; sent receives
    // how many went. True when all went or the file ended first; false on a
    // failure, whose code is in lastError and the thread's last error: a
    // socket error, or the file's own.
    bool SendFile(platform::FileHandle fd, int64_t offset, int64_t count, int64_t& sent);
    // Next line without its line end (one CR before the LF is dropped), cut
    // at size - 1 bytes; null when nothing could be read. A line end right
    // behind a full destination still belongs to the line. The line may
    // hold NUL bytes; length, when given, receives its true length, and
    // end how it ended.
    char* ReadLine(char* destination, int size, int* length = nullptr, LineEnd* end = nullptr);
    // The receive time-out is set at once; the send time-out bounds each
    // wait for room to send.
    void SetTimeouts(int receiveMs, int sendMs);
    // The minimum rate of a request body and of a response: in every
    // windowMs of waiting on the client it must move bytesPerSecond ×
    // windowMs / 1000 bytes, or what remains; else the call that runs out
    // fails as a time-out and tooSlow is set (a client that moves nothing
    // for a whole time-out is a plain time-out). Applies to the sends at
    // once, to the receives from PaceReceives on; 0 for either: no rate.
    void SetMinimumRate(int windowMs, int bytesPerSecond);
    // Receives from now on get one receive time-out in all (the request
    // head, the final drain).
    void BoundReceivesInAll();
    // Receives from now on must keep the minimum rate (a request body).
    void PaceReceives();
    // Makes sure at least count (at most kBufferSize) unread bytes are in
    // the buffer, keeping the unread ones at its start; count when they are,
    // else what Receive reported (0 or -1).
    int Peek(int count);
    // Half-close, drain until the client closes, a receive times out or the
    // drain has lasted one receive time-out in all, close.
    void CloseGracefully();

    platform::SocketHandle socket = platform::kInvalidSocket;
    int lastError = 0;
    char* buffer = nullptr;
    char* readPos = nullptr;
    char* dataEnd = nullptr;
    int64_t bytesReceived = 0;
    int64_t bytesSent = 0;
    int receiveTimeoutMs = 0;  // as last given to SetTimeouts
    int sendTimeoutMs = 0;     // as last given to SetTimeouts
    // A transfer was ended because the client fell below the minimum rate.
    bool tooSlow = false;

private:
    int SendAllWith(bool held, const char* data, int length);
    // Waits for room to send, within the send time-out and the pace; false
    // (lastError set) when none came.
    bool WaitToSend();
    // Fails a call that its pace no longer allows, or whose wait its pace
    // cut short: a time-out.
    void PaceRanOut(const ClientPace& pace);
    void UseReceiveTimeout(int ms);
    // How a line that filled its destination ends: its line end may follow.
    LineEnd EndAfterFullLine(bool endsInCr);

    ClientPace receivePace;
    ClientPace sendPace;
    int rateWindowMs = 0;
    int64_t rateQuota = 0;
    int appliedReceiveMs = 0;     // SO_RCVTIMEO as set on the socket
    bool sendFileWaitSet = false;  // the short SO_SNDTIMEO of SendFile is set
};
