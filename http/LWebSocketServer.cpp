#include "http/LWebSocketServer.h"

#include "http/HttpParse.h"
#include "http/HttpReader.h"
#include "http/Request.h"
#include "http/Response.h"
#include "net/ByteUtils.h"
#include "net/TCPClient.h"

#include <algorithm>
#include <exception>

namespace {
// A channel may stay quiet for hours; a browser that vanished is found by probes instead.
constexpr int kKeepAliveIdleSeconds = 60;
} // namespace

LWebSocketServer::LWebSocketServer(Request* request, Response* response)
    : tcpClient(request->getTcpClient()), request(request), response(response) {
    try {
        response->writeWebSocket(request->getHeaderValue(QStringLiteral("Sec-WebSocket-Key")));
    } catch (const std::exception&) {
    }
    tcpClient->setReceiveTimeout(0);
    tcpClient->setKeepAlive(kKeepAliveIdleSeconds);
}

QByteArray LWebSocketServer::readFrame() {
    HttpReader& reader = *request->getReader();
    unsigned char header[14];
    if (!reader.readExactly(header, 2))
        return {};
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
        const int got =
            reader.read(piece, int(std::min<qsizetype>(sizeof piece, length - payload.size())));
        if (got <= 0)
            return {};
        payload.append(piece, got);
    }
    char* bytes = payload.data();
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = char(bytes[i] ^ mask[i % 4]);
    return payload;
}

int LWebSocketServer::sendFrame(const QByteArray& payload, int opcode) {
    QByteArray frame;
    const qsizetype n = payload.size();
    frame.reserve(n + 10);
    frame.append(char(opcode | WS_FIN));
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
    const char* at = frame.constData();
    for (qsizetype left = frame.size(); left > 0;) {
        const int sent = tcpClient->send(at, int(left), 0);
        if (sent <= 0) {
            close();
            return -1;
        }
        at += sent;
        left -= sent;
    }
    return int(n);
}

void LWebSocketServer::close() {
    closed = true;
    tcpClient->close();
}
