#pragma once

#include "http/HttpServer.h"
#include "support/Loopback.h"

#include <QByteArray>
#include <QString>

#include <thread>

// One request and its answer through an HttpServer, with the test playing the client on the
// other end of a loopback connection.

// One connection: the server side runs newClient on its own thread.
class Exchange {
public:
    explicit Exchange(const HttpServer& server, const QString& prefix = {}) {
        ok = link.open() && link.limitBlocking(20);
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

// The parts of a raw answer.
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
