#pragma once

#include "http/StatePacer.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class Request;
class Response;
class TCPClient;

// A WebSocket channel on the connection of the request that asked for it: single-frame text or
// binary messages in, unmasked text frames out. One thread reads. Frames go out either at once
// on the calling thread (sendFrame, for the channel's own thread) or through the channel's
// queue, which a writer thread of its own drains (post, postState: for every other thread,
// which must never wait on a browser). Whole frames go out one at a time, so frames of
// different senders never interleave, and queued frames keep their order.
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
    // What may wait for a browser that reads slowly: a burst of a few hundred texts fits, a
    // browser that reads nothing while texts flow fills it within minutes at most and is then
    // closed. Bound by both: frames, and payload bytes (one frame larger than that still goes
    // to a channel whose queue is empty). The frames of one event share their bytes between
    // the channels, so the bytes are counted here but held once.
    static constexpr int maxQueuedFrames = 512;
    static constexpr qsizetype maxQueuedBytes = 4 * 1024 * 1024;
    // A state (postState) goes out at most this often.
    static constexpr std::chrono::milliseconds defaultStateInterval{1000};

    // Answers the opening handshake.
    LWebSocketServer(Request* request, Response* response);
    // Closes the channel when its writer was started, and waits for the writer to end.
    ~LWebSocketServer();
    LWebSocketServer(const LWebSocketServer&) = delete;
    LWebSocketServer& operator=(const LWebSocketServer&) = delete;

    // The next message; empty when the channel is to end (the stream ended, a close, ping,
    // pong or continuation frame, reserved bits, an empty or an oversized message).
    QByteArray readFrame();
    // One final frame, sent on the calling thread; the payload bytes sent, or -1 (which closes
    // the channel).
    int sendFrame(const QByteArray& payload, int opcode);
    int sendString(const QByteArray& payload) { return sendFrame(payload, OPCODE_TEXT); }
    // Queues one text frame for the writer and returns at once. False when the channel is
    // closed, or its queue is full: then the channel is closed (its reader wakes and ends).
    bool post(const QByteArray& payload);
    // The state the channel shows (a list) changed: the writer calls `current` for the text
    // frame of the latest state once it may go (see StatePacer), never on the caller's thread,
    // and sends it when it differs from the one sent before. Returns at once; false when the
    // channel is closed.
    bool postState(std::function<QByteArray()> current);
    bool postState(const QByteArray& payload) {
        return postState([payload] { return payload; });
    }
    // For tests: how often a state may go out.
    void setStateInterval(std::chrono::milliseconds interval);
    // Ends the connection both ways; a thread blocked reading or writing it wakes up.
    void close();
    bool isClosed() const { return closed.load(); }
    // The exchange that opened the channel.
    Request* getRequest() const { return request; }
    Response* getResponse() const { return response; }

private:
    // The writer's loop: queued frames first, then the state once it is due; ends when the
    // channel closes.
    void drain();
    // Makes and sends the state that was taken; the caller holds `hold` and gets it back.
    void sendState(std::unique_lock<std::mutex>& hold);
    // Starts the writer unless it runs; the caller holds queueLock. False when no thread could
    // be made (the channel is then closed by the caller).
    bool startWriter();

    TCPClient* tcpClient;
    Request* request;
    Response* response;
    std::atomic<bool> closed{false};
    // One frame at a time on the socket.
    std::mutex sendLock;
    // Guards the queue, the pacer and the writer's start.
    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<QByteArray> queue;
    qsizetype queuedBytes = 0;
    StatePacer state{defaultStateInterval};
    std::function<QByteArray()> currentState;
    std::thread writer;
};
