#pragma once

#include <QByteArray>

#include <atomic>

class Request;
class Response;
class TCPClient;

// A WebSocket channel on the connection of the request that asked for it: single-frame text or
// binary messages in, unmasked text frames out. One thread reads; any thread may send, one at a
// time (the callers hold one lock around every send).
class LWebSocketServer {
public:
    static constexpr int OPCODE_CONTINUATION = 0;
    static constexpr int OPCODE_TEXT = 1;
    static constexpr int OPCODE_BINARY = 2;
    static constexpr int OPCODE_CLOSE = 8;
    static constexpr int OPCODE_PING = 9;
    static constexpr int OPCODE_PONG = 10;
    static constexpr int WS_FIN = 128;
    // The largest message a browser may send; a frame announcing more ends the channel before
    // any of it is read.
    static constexpr long long maxMessageSize = 16 * 1024 * 1024;

    // Answers the opening handshake.
    LWebSocketServer(Request* request, Response* response);

    // The next message; empty when the channel is to end (the stream ended, a close, ping,
    // pong or continuation frame, reserved bits, an empty or an oversized message).
    QByteArray readFrame();
    // One final frame; the payload bytes sent, or -1 (which closes the channel).
    int sendFrame(const QByteArray& payload, int opcode);
    int sendString(const QByteArray& payload) { return sendFrame(payload, OPCODE_TEXT); }
    // Ends the connection both ways; a thread blocked reading it wakes up.
    void close();
    bool isClosed() const { return closed.load(); }
    // The exchange that opened the channel.
    Request* getRequest() const { return request; }
    Response* getResponse() const { return response; }

private:
    TCPClient* tcpClient;
    Request* request;
    Response* response;
    std::atomic<bool> closed{false};
};
