#pragma once

#include <QByteArray>
#include <QString>

// One WebSocket channel opened by hand from inside a Lab host's namespace, with no library
// of the program: the opening handshake on a plain socket, then masked text messages out and
// their echo back. The channel stays open until the object goes. Every wait is bounded by
// the time given to the constructor.
class WebSocketChannel {
public:
    // Connects to ip:port inside namespace ns and asks for a channel at path; throws
    // std::runtime_error when the connection or the handshake fails or takes longer than
    // timeoutMs.
    WebSocketChannel(const QString& ns, const QString& ip, quint16 port, const QString& path,
                     int timeoutMs);
    ~WebSocketChannel();
    WebSocketChannel(const WebSocketChannel&) = delete;
    WebSocketChannel& operator=(const WebSocketChannel&) = delete;

    // Sends text (under 126 bytes) as one masked frame; true when the same text comes back as
    // one text frame.
    bool echoes(const QByteArray& text);

private:
    void handshake(const QString& host, const QString& path);
    bool sendAll(const QByteArray& bytes);
    // Reads until `have` bytes are buffered; false on an error, the end or the time limit.
    bool fillTo(qsizetype have);
    QByteArray take(qsizetype n);

    int fd = -1;
    QByteArray buffer;
};
