/*
 * Runs a WebSocket channel over a request's TCP connection, with two ways out that meet in
 * sendFrame: direct sends, and frames or states handed to a writer thread that post or postState
 * starts when first needed. queueLock covers the queue, the pacer and the writer's start, while
 * sendLock covers one frame's way to the socket. close takes queueLock and is called by sendFrame
 * under sendLock, so sendLock must not be taken while queueLock is held. The closed flag ends the
 * writer, and a failure on either way out sets it.
 */
#include "http/LWebSocketServer.h"

#include "base/ByteUtils.h"
#include "http/HttpParse.h"
#include "http/HttpReader.h"
#include "http/Log.h"
#include "http/Request.h"
#include "http/Response.h"
#include "net/TCPClient.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace {
// A channel may stay quiet for hours; a browser that vanished is found by probes instead.
constexpr int kKeepAliveIdleSeconds = 60;
} // namespace

LWebSocketServer::LWebSocketServer(Request* request, Response* response)
    : tcpClient(request->getTcpClient()), request(request), response(response) {
    try {
        response->writeWebSocket(request->getHeaderValue(QStringLiteral("Sec-WebSocket-Key")));
    } catch (const std::exception& e) {
        // The channel then ends at its first read, as the client cannot have an answer.
        qCWarning(lcHttp) << "the WebSocket handshake could not be answered:" << e.what();
        close();
    }
    tcpClient->setReceiveTimeout(0);
    tcpClient->setKeepAlive(kKeepAliveIdleSeconds);
}

QByteArray LWebSocketServer::readFrame() {
    HttpReader& reader = *request->getReader();
    unsigned char header[14];
    if (!reader.readExactly(header, 2))
        return {};
    // Two bytes are enough to learn the header's full size; the rest is then read and the whole
    // parsed again for the length.
    HttpParse::FrameStart start = HttpParse::parseFrameStart(header, 2);
    if (start.kind == HttpParse::FrameStart::End)
        return {};
    if (!reader.readExactly(header + 2, int(start.headerSize) - 2))
        return {};
    start = HttpParse::parseFrameStart(header, start.headerSize);
    if (start.kind != HttpParse::FrameStart::Data || start.length == 0 ||
        start.length > std::uint64_t(maxMessageSize))
        return {};
    const unsigned char* mask = header + start.headerSize - 4;
    // Grown as the bytes arrive: announcing a large frame costs nothing until it is sent.
    QByteArray payload;
    const qsizetype length = qsizetype(start.length);
    char piece[16 * 1024];
    while (payload.size() < length) {
        // Asks for no more than this frame still lacks, so the next frame stays in the reader: of
        // 20000 bytes, 16384 at most come first, and 3616 remain after a full piece.
        const int got =
            reader.read(piece, int(std::min<qsizetype>(sizeof piece, length - payload.size())));
        if (got <= 0)
            return {};
        payload.append(piece, got);
    }
    char* bytes = payload.data();
    // The four mask bytes repeat over the payload: byte 5 is undone with mask[1].
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = char(bytes[i] ^ mask[i % 4]);
    return payload;
}

int LWebSocketServer::sendFrame(const QByteArray& payload, int opcode) {
    QByteArray frame;
    const qsizetype n = payload.size();
    frame.reserve(n + 10);
    frame.append(char(opcode | WS_FIN));
    // A payload of 300 bytes takes the middle form, 126 and two length bytes, so 304 bytes go out.
    if (n < 126) {
        frame.append(char(n));
    } else if (n < 65536) {
        signed char length[2];
        ByteUtils::shortToBytes(short(quint16(n)), length);
        frame.append(char(126));
        frame.append(reinterpret_cast<const char*>(length), 2);
    } else {
        signed char length[8];
        ByteUtils::longToBytes(n, length, 0);
        frame.append(char(127));
        frame.append(reinterpret_cast<const char*>(length), 8);
    }
    frame.append(payload);
    // Held until the last byte is out, since send may take only part of the frame.
    const std::lock_guard<std::mutex> hold(sendLock);
    const char* at = frame.constData();
    for (qsizetype left = frame.size(); left > 0;) {
        const int sent = tcpClient->send(at, int(left), 0);
        if (sent <= 0) {
            // The browser may have got half a frame, after which no other could be told apart.
            close();
            return -1;
        }
        at += sent;
        left -= sent;
    }
    return int(n);
}

LWebSocketServer::~LWebSocketServer() {
    if (!writer.joinable())
        return;
    // drain ends only once closed is set, and destroying a joinable std::thread would terminate
    // the program.
    close();
    writer.join();
}

bool LWebSocketServer::post(const QByteArray& payload) {
    {
        const std::lock_guard<std::mutex> hold(queueLock);
        if (closed)
            return false;
        // With 4000000 bytes waiting, 200000 more pass the limit of 4194304 and end the channel.
        const bool fits = queue.empty() || (int(queue.size()) < maxQueuedFrames &&
                                            queuedBytes + payload.size() <= maxQueuedBytes);
        if (fits && startWriter()) {
            queue.push_back(payload);
            queuedBytes += payload.size();
            queueChanged.notify_one();
            return true;
        }
        if (!fits)
            qCWarning(lcHttp) << "closing the WebSocket channel of" << tcpClient->getRemoteIP()
                              << "that reads nothing:" << queue.size() << "frames," << queuedBytes
                              << "bytes wait for it";
    }
    // Outside the block above, because close takes queueLock, which is not recursive.
    close();
    return false;
}

bool LWebSocketServer::postState(std::function<QByteArray()> current) {
    {
        const std::lock_guard<std::mutex> hold(queueLock);
        if (closed)
            return false;
        if (startWriter()) {
            // Replaces a state not yet taken, so states never pile up as queued frames do.
            currentState = std::move(current);
            state.offer();
            queueChanged.notify_one();
            return true;
        }
    }
    close();
    return false;
}

void LWebSocketServer::setStateInterval(std::chrono::milliseconds interval) {
    const std::lock_guard<std::mutex> hold(queueLock);
    state.setInterval(interval);
    queueChanged.notify_one();
}

bool LWebSocketServer::startWriter() {
    if (writer.joinable())
        return true;
    try {
        // The new thread waits in drain for queueLock, which the caller holds until its frame or
        // state is stored.
        writer = std::thread(&LWebSocketServer::drain, this);
        return true;
    } catch (const std::system_error& e) {
        qCCritical(lcHttp) << "no writer for the WebSocket channel of" << tcpClient->getRemoteIP()
                           << "(closing it):" << e.what();
        return false;
    }
}

void LWebSocketServer::drain() {
    std::unique_lock<std::mutex> hold(queueLock);
    while (!closed) {
        if (!queue.empty()) {
            const QByteArray frame = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= frame.size();
            // Unlocked while sending, so post never waits on a slow browser.
            hold.unlock();
            sendString(frame); // a failed send closes the channel, which ends this loop
            hold.lock();
        } else if (state.take(StatePacer::Clock::now())) {
            sendState(hold);
        } else if (const std::optional<StatePacer::Clock::time_point> at = state.dueAt()) {
            queueChanged.wait_until(hold, *at);
        } else {
            queueChanged.wait(hold);
        }
    }
}

void LWebSocketServer::sendState(std::unique_lock<std::mutex>& hold) {
    // A copy, since postState may replace currentState while the lock is released.
    const std::function<QByteArray()> current = currentState;
    hold.unlock();
    const QByteArray frame = current();
    hold.lock();
    if (!state.sent(frame, StatePacer::Clock::now()))
        return;
    hold.unlock();
    sendString(frame);
    hold.lock();
}

void LWebSocketServer::close() {
    closed = true;
    tcpClient->close();
    // Under the lock: a writer between its check and its wait would miss the wake-up.
    const std::lock_guard<std::mutex> hold(queueLock);
    queueChanged.notify_all();
}
