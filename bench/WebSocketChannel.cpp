/*
 * Opens a WebSocket channel over a raw TCP socket and checks that short text messages come back
 * unchanged. The constructor bounds the socket's waits, connects and runs the handshake, so a
 * constructed object is ready for echoes(). Outgoing bytes pass through sendAll(); incoming ones
 * collect in a shared buffer that fillTo() grows and take() consumes from the front, which keeps
 * bytes that arrive early for the next read.
 */
#include "bench/WebSocketChannel.h"

#include "bench/Require.h"
#include "tests/system/Netns.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {
const QByteArray kAcceptMagic = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr qsizetype kMaxAnswerHeader = 16 * 1024;

// Blocking calls on the socket, connect() included, give up after ms.
bool limitBlocking(int fd, int ms) {
    // Splits the milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us. A
    // zero limit would mean waiting without end.
    const timeval limit{ms / 1000, (ms % 1000) * 1000};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

QByteArray randomKey() {
    QByteArray nonce(16, '\0');
    for (char& c : nonce)
        c = char(QRandomGenerator::global()->bounded(256));
    return nonce.toBase64();
}
} // namespace

WebSocketChannel::WebSocketChannel(const QString& ns, const QString& ip, quint16 port,
                                   const QString& path, int timeoutMs)
    : fd(Netns::Lab::openSocket(ns, AF_INET, SOCK_STREAM)) {
    require(fd >= 0, "cannot open a socket in " + ns);
    // Must come before connect(), which the send limit also bounds.
    require(limitBlocking(fd, timeoutMs), "cannot bound the socket's waits");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    require(::inet_pton(AF_INET, ip.toLatin1().constData(), &address.sin_addr) == 1,
            "not an IPv4 address: " + ip);
    require(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
            QString("cannot connect to %1:%2").arg(ip).arg(port));
    handshake(QString("%1:%2").arg(ip).arg(port), path);
}

WebSocketChannel::~WebSocketChannel() {
    if (fd >= 0)
        ::close(fd);
}

void WebSocketChannel::handshake(const QString& host, const QString& path) {
    const QByteArray key = randomKey();
    require(sendAll("GET " + path.toLatin1() + " HTTP/1.1\r\nHost: " + host.toLatin1() +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                    "\r\nSec-WebSocket-Version: 13\r\n\r\n"),
            "cannot send the opening handshake");
    qsizetype end = -1;
    while ((end = buffer.indexOf("\r\n\r\n")) < 0) {
        // Asks for at least one byte more than is buffered, so each pass either makes progress or
        // fails; the size check stops an answer that never ends its header.
        require(buffer.size() < kMaxAnswerHeader && fillTo(buffer.size() + 1),
                "no complete answer to the opening handshake");
    }
    // The 4 covers the blank line's own bytes; whatever follows the header stays buffered as the
    // start of the first frame.
    const QByteArray answer = take(end + 4);
    // The server proves it understood the upgrade by hashing this connection's key, in its base64
    // form, with the fixed suffix.
    const QByteArray accept =
        QCryptographicHash::hash(key + kAcceptMagic, QCryptographicHash::Sha1).toBase64();
    require(answer.startsWith("HTTP/1.1 101 ") &&
                answer.contains("\r\nSec-WebSocket-Accept: " + accept + "\r\n"),
            "the opening handshake was refused: " + QString::fromLatin1(answer.left(200)));
}

bool WebSocketChannel::echoes(const QByteArray& text) {
    if (text.isEmpty() || text.size() >= 126)
        return false;
    const quint32 mask = QRandomGenerator::global()->generate();
    QByteArray frame;
    frame.append(char(0x81)); // final text frame
    // The high bit marks the payload as masked, and the low seven hold its length; 126 and 127
    // there announce a longer length field, hence the size limit above. For "hi" this byte is 0x82
    // and the whole frame takes 8 bytes.
    frame.append(char(0x80 | text.size()));
    for (int i = 0; i < 4; ++i)
        frame.append(char(mask >> (8 * i)));
    // The mask sits at frame[2] to frame[5] and repeats every four bytes, so text[5] is combined
    // with frame[3].
    for (qsizetype i = 0; i < text.size(); ++i)
        frame.append(char(text[i] ^ frame[2 + i % 4]));
    if (!sendAll(frame) || !fillTo(2))
        return false;
    const QByteArray start = take(2);
    const qsizetype length = start[1] & 0x7f;
    // A server's frames must come unmasked. The two header bytes are already taken, so fillTo()
    // counts payload alone.
    if (quint8(start[0]) != 0x81 || (start[1] & 0x80) || length >= 126 || !fillTo(length))
        return false;
    return take(length) == text;
}

bool WebSocketChannel::sendAll(const QByteArray& bytes) {
    for (qsizetype at = 0; at < bytes.size();) {
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
        // would end the process.
        const ssize_t n =
            ::send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

bool WebSocketChannel::fillTo(qsizetype have) {
    char piece[4096];
    // The target is the buffer's total size, not an amount to add, so nothing is read when enough
    // is already there.
    while (buffer.size() < have) {
        const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // an error, the end, or the time limit (EAGAIN)
        buffer.append(piece, n);
    }
    return true;
}

QByteArray WebSocketChannel::take(qsizetype n) {
    const QByteArray out = buffer.left(n);
    buffer.remove(0, n);
    return out;
}
