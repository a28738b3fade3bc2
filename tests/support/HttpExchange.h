#pragma once

#include "http/HttpServer.h"
#include "support/Loopback.h"

#include <QByteArray>
#include <QString>

#include <thread>

// One connection to an HttpServer over loopback, the test playing the client.

// One connection: the server side runs newClient on its own thread.
class Exchange {
public:
    // `from` and `receiveBuffer`: the client's own address and buffer, see Loopback::open.
    explicit Exchange(const HttpServer& server, const QString& prefix = {},
                      const QString& from = {}, int receiveBuffer = 0) {
        ok = link.open(from, receiveBuffer) && link.limitBlocking(20);
        if (ok)
            worker = std::thread([this, &server, prefix] {
                server.newClient(link.far.get(), prefix);
                link.far->close();
            });
    }
    ~Exchange() {
        if (worker.joinable()) {
            link.near->close();
            worker.join();
        }
    }
    bool send(const QByteArray& bytes) {
        return link.near->send(bytes.constData(), int(bytes.size()), 0) == bytes.size();
    }
    // Everything up to the server's end of the stream.
    QByteArray answer() {
        QByteArray out;
        char piece[65536];
        for (int n = link.near->recv(piece, sizeof piece, 0); n > 0;
             n = link.near->recv(piece, sizeof piece, 0))
            out.append(piece, n);
        return out;
    }
    QByteArray exchange(const QByteArray& request) {
        send(request);
        return answer();
    }
    void finish() {
        link.near->close();
        worker.join();
    }
    Loopback link;
    bool ok = false;
    std::thread worker;
};

inline QByteArray statusLine(const QByteArray& answer) {
    return answer.left(answer.indexOf("\r\n"));
}
inline QByteArray bodyOf(const QByteArray& answer) {
    const qsizetype at = answer.indexOf("\r\n\r\n");
    return at < 0 ? QByteArray("<no header end>") : answer.mid(at + 4);
}
inline QByteArray field(const QByteArray& answer, const QByteArray& name) {
    for (const QByteArray& line : answer.left(answer.indexOf("\r\n\r\n")).split('\n')) {
        if (line.startsWith(name + ": "))
            return line.mid(name.size() + 2).trimmed();
    }
    return "<absent>";
}

// An upload of one file as the web page sends it: a multipart body with a single part.
inline QByteArray uploadRequest(const QByteArray& target, const QByteArray& name,
                                const QByteArray& content) {
    const QByteArray body = "--B0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                            name + "\"\r\nContent-Type: text/plain\r\n\r\n" + content +
                            "\r\n--B0--\r\n";
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=B0\r\n" +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A client frame: masked, as browsers send them.
inline QByteArray clientFrame(const QByteArray& payload, int opcode = 1) {
    QByteArray f;
    f.append(char(0x80 | opcode));
    const qsizetype n = payload.size();
    if (n < 126) {
        f.append(char(0x80 | n));
    } else if (n < 65536) {
        f.append(char(0x80 | 126));
        f.append(char(n >> 8));
        f.append(char(n & 0xFF));
    } else {
        f.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            f.append(char((quint64(n) >> shift) & 0xFF));
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (qsizetype i = 0; i < n; ++i)
        f.append(char(payload[i] ^ mask[i % 4]));
    return f;
}

// Reads one unmasked server frame from the connection; empty on failure.
inline QByteArray serverFrame(TCPClient& client) {
    unsigned char head[2];
    if (client.recvo(head, 2, 0) != 2 || head[0] != 0x81 || (head[1] & 0x80))
        return {};
    quint64 n = head[1];
    if (n >= 126) {
        const int extra = n == 126 ? 2 : 8;
        unsigned char len[8];
        if (client.recvo(len, extra, 0) != extra)
            return {};
        n = 0;
        for (int i = 0; i < extra; ++i)
            n = (n << 8) | len[i];
    }
    QByteArray payload(qsizetype(n), 0);
    if (n > 0 && client.recvo(payload.data(), int(n), 0) != int(n))
        return {};
    return payload;
}

// `target` with its query; `fields`: more header lines, each with its CR LF.
inline QByteArray handshakeTo(Exchange& x, const QByteArray& key, const QByteArray& target = "/wss",
                              const QByteArray& fields = {}) {
    x.send("GET " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: " +
           key + "\r\nSec-WebSocket-Version: 13\r\n" + fields + "\r\n");
    QByteArray answer;
    char c;
    while (!answer.endsWith("\r\n\r\n") && answer.size() < 4096 && x.link.near->recv(&c, 1, 0) == 1)
        answer.append(c);
    return answer;
}
