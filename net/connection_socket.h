#pragma once
// The byte-stream end of one accepted connection: a 4096-byte receive buffer
// from which request lines are read, complete sends, byte counters and the
// Winsock error of the last failure. Nothing here logs or throws.
#include <cstdint>

#include "platform/types.h"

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
    bool Accept(SOCKET listener, uint32_t* peer, bool blocking = false);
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
    // Next line without its line end (one CR before the LF is dropped), cut
    // at size - 1 bytes; null when nothing could be read. The line may hold
    // NUL bytes; length, when given, receives its true length.
    char* ReadLine(char* destination, int size, int* length = nullptr);
    // The receive time-out is set at once; the send time-out when a send
    // first has to wait (most responses fit into the socket's buffer).
    void SetTimeouts(int receiveMs, int sendMs);
    // Sets the send time-out now, for a send that does not go through SendAll.
    void EnsureSendTimeout();
    // Half-close, drain until the client closes, a receive times out or the
    // drain has lasted one receive time-out in all, close.
    void CloseGracefully();

    SOCKET socket = INVALID_SOCKET;
    int lastError = 0;
    char* buffer = nullptr;
    char* readPos = nullptr;
    char* dataEnd = nullptr;
    int bytesReceived = 0;
    int bytesSent = 0;
    int receiveTimeoutMs = 0;  // as last set by SetTimeouts; bounds the final drain
    int sendTimeoutMs = 0;     // as last given to SetTimeouts
    bool sendTimeoutPending = false;  // given, but not yet set on the socket

private:
    int SendAllWith(bool held, const char* data, int length);
};
