/*
 * Builds an HTTP answer and sends it over the client's socket. The write methods set a status and
 * fields, which createHeader turns into text, and sendAll sends that with the body or ahead of it;
 * writeWebSocket builds its header by itself. The fields sit in one map, so setting a field again
 * replaces its value, and the status is stored there too under HTTP_VERSION. File bodies follow
 * their header through transferData, which lets the kernel copy where it can and otherwise reads
 * through a buffer.
 */
#include "http/Response.h"

#include "http/ContentTypes.h"
#include "net/TCPClient.h"
#include "platform/FileToSocket.h"

#include <QCryptographicHash>
#include <QFile>

#include <sys/socket.h>

#include <algorithm>
#include <vector>

const QString Response::HTTP_VERSION = QStringLiteral("HTTP/1.1");
const QString Response::HTML_CONTEXT_TYPE = QStringLiteral("text/html; charset=utf-8");
const QString Response::TEXT_CONTEXT_TYPE = QStringLiteral("text/plain; charset=UTF-8");
const QString Response::STREAM_CONTEXT_TYPE = QStringLiteral("application/octet-stream");
const QString Response::STREAM_CONTEXT_JSON = QStringLiteral("application/json");
const QString Response::WS_MAGIC = QStringLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");

Response::Response(TCPClient* client) : tcpClient(client) {
    // createHeader reads this entry with at(), which would throw without it.
    setStatus(200, QStringLiteral("OK"));
    setContentType(HTML_CONTEXT_TYPE);
    addHeader(QStringLiteral("Connection"), QStringLiteral("close"));
}

void Response::setStatus(int code, const QString& text) {
    status = code;
    headers[HTTP_VERSION] = QString::number(code) + QLatin1Char(' ') + text;
}

void Response::setContentLength(long long n) {
    contentLength = n;
    addHeader(QStringLiteral("Content-Length"), QString::number(n));
}

void Response::setContentRange(long long first, long long end, long long total) {
    setStatus(206, QStringLiteral("Partial Content"));
    addHeader(QStringLiteral("Accept-Ranges"), QStringLiteral("bytes"));
    // The field names the last byte itself: first 0, end 500 and total 1200 give "bytes
    // 0-499/1200" and a length of 500.
    addHeader(QStringLiteral("Content-Range"),
              QStringLiteral("bytes %1-%2/%3").arg(first).arg(end - 1).arg(total));
    setContentLength(end - first);
}

QString Response::createHeader() const {
    QString out =
        HTTP_VERSION + QLatin1Char(' ') + headers.at(HTTP_VERSION) + QLatin1String("\r\n");
    for (const auto& [name, value] : headers) {
        // The status entry is already out as the first line.
        if (name != HTTP_VERSION)
            out += name + QLatin1String(": ") + value + QLatin1String("\r\n");
    }
    return out + QLatin1String("\r\n");
}

bool Response::sendAll(const char* data, qsizetype size, int flags) {
    // Set before sending, since even a failed send may have put bytes on the wire.
    written = true;
    while (size > 0) {
        // Keeps the count within an int, which a larger body would overflow.
        const int piece = int(std::min<qsizetype>(size, 1 << 30));
        const int sent = tcpClient->send(data, piece, flags);
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

void Response::writeBytes(const QByteArray& bytes, const QString& contentType) {
    // Counts bytes, so text is encoded first: a text of one é has the length 2.
    setContentLength(bytes.size());
    setContentType(contentType);
    // Header and body in one send: a small answer is one segment.
    const QByteArray whole = createHeader().toUtf8() + bytes;
    sendAll(whole.constData(), whole.size());
}

void Response::writeString(const QString& text, const QString& contentType) {
    writeBytes(text.toUtf8(), contentType);
}

void Response::writeString(const QString& text) {
    writeString(text, STREAM_CONTEXT_JSON);
}

void Response::write404() {
    setStatus(404, QStringLiteral("Not Found"));
    writeBytes(QByteArrayLiteral("404 Not Found"), TEXT_CONTEXT_TYPE);
}

void Response::write405() {
    setStatus(405, QStringLiteral("Method Not Allowed"));
    writeBytes(QByteArrayLiteral("405 Method Not Allowed"), TEXT_CONTEXT_TYPE);
}

void Response::write500() {
    write500(QStringLiteral("500 error"));
}

void Response::write500(const QString& message) {
    setStatus(500, QStringLiteral("error"));
    writeBytes(message.toUtf8(), TEXT_CONTEXT_TYPE);
}

void Response::write302(const QString& body, const QString& location) {
    setStatus(302, QStringLiteral("Found"));
    addHeader(QStringLiteral("Location"), location);
    writeBytes(body.toUtf8(), TEXT_CONTEXT_TYPE);
}

void Response::writeStatusOnly(int code, const QString& text) {
    setStatus(code, text);
    setContentLength(0);
    const QByteArray header = createHeader().toUtf8();
    sendAll(header.constData(), header.size());
}

void Response::writeRangeNotSatisfiable(long long size) {
    setStatus(416, QStringLiteral("Range Not Satisfiable"));
    addHeader(QStringLiteral("Content-Range"), QStringLiteral("bytes */%1").arg(size));
    // The empty body resets Content-Length from the file's size to 0.
    writeBytes(QByteArray(), TEXT_CONTEXT_TYPE);
}

void Response::writeFile(QFile& file) {
    if (!file.isOpen() && !file.open(QIODevice::ReadOnly)) {
        write404();
        return;
    }
    const long long size = file.size();
    setContentLength(size);
    const QString type = getContentTypeByName(file.fileName());
    setContentType(type.isNull() ? STREAM_CONTEXT_TYPE : type);
    // The header goes out with the first body bytes rather than in a segment of its own.
    constexpr int more = MSG_MORE;
    if (rangeLength.size() == 2) {
        const long long first = rangeLength.at(0);
        const long long last = rangeLength.at(1);
        // Compared without adding to `last`, which a client may set to the largest number.
        const long long end = (last == -1 || last >= size - 1) ? size : last + 1;
        // An empty file has no valid first byte, so any range on it ends here.
        if (first < 0 || first >= size || end <= first) {
            writeRangeNotSatisfiable(size);
            return;
        }
        setContentRange(first, end, size);
        const QByteArray header = createHeader().toUtf8();
        // At least one body byte follows, so MSG_MORE has something to wait for; seek puts the
        // file where transferData starts.
        if (!sendAll(header.constData(), header.size(), more) || !file.seek(first))
            return;
        transferData(&file, tcpClient, end - first);
        return;
    }
    setStatus(200, QStringLiteral("OK"));
    const QByteArray header = createHeader().toUtf8();
    // With an empty file nothing follows, and MSG_MORE would hold the header back.
    if (sendAll(header.constData(), header.size(), size > 0 ? more : 0))
        transferData(&file, tcpClient);
}

void Response::writeFile(const QString& path) {
    QFile file(path);
    writeFile(file);
}

void Response::writeWebSocket(const QString& key) {
    // Leaves isWritten unchanged, so the caller can still send another answer.
    if (key.isEmpty())
        return;
    // The accept value shows the browser that its key was read: the 20 bytes of SHA-1 become 28
    // characters of Base64.
    const QByteArray accept =
        QCryptographicHash::hash((key + WS_MAGIC).toUtf8(), QCryptographicHash::Sha1).toBase64();
    const QByteArray answer = "HTTP/1.1 101 Switching Protocols\r\n"
                              "Upgrade: websocket\r\n"
                              "Connection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " +
                              accept + "\r\n\r\n";
    sendAll(answer.constData(), answer.size());
}

QString Response::getContentTypeByName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name without a dot, or with only a leading one such as ".profile", has no extension.
    if (dot <= 0)
        return {};
    const auto& map = ContentTypes::contentTypeMap();
    const auto it = map.find(name.mid(dot + 1));
    return it == map.end() ? QString() : it->second;
}

namespace {
// Through a buffer, for what the kernel cannot send straight from the file (a resource
// compiled into the program has no descriptor at all).
long long copyThroughBuffer(QFile* file, TCPClient* client, long long length) {
    constexpr qint64 piece = 128 * 1024;
    std::vector<char> buffer(piece);
    long long sent = 0;
    while (length < 0 || sent < length) {
        const qint64 want = length < 0 ? piece : std::min<qint64>(piece, length - sent);
        const qint64 got = file->read(buffer.data(), want);
        // The end of the file and a read error both return the count so far; only a failed send
        // gives -1.
        if (got <= 0)
            return sent;
        const char* at = buffer.data();
        for (qint64 left = got; left > 0;) {
            // send may take less than offered, so the rest goes again before the next read.
            const int n = client->send(at, int(left), 0);
            if (n <= 0)
                return -1;
            at += n;
            left -= n;
        }
        sent += got;
    }
    return sent;
}
} // namespace

long long transferData(QFile* file, TCPClient* client, long long length) {
    const int fd = file->handle();
    // A length of 0 or less goes to the buffer copy: 0 sends nothing, and a negative one reads to
    // the end.
    if (fd >= 0 && length > 0) {
        const qint64 from = file->pos();
        const auto result = platform::sendFileToSocket(client->getFd(), fd, from, length);
        if (!result.unsupported) {
            // Moves the file's own position past the bytes sent, as the buffer copy does by
            // reading.
            file->seek(from + result.sent);
            return result.failed ? -1 : result.sent;
        }
    }
    return copyThroughBuffer(file, client, length);
}

long long transferData(QFile* file, TCPClient* client) {
    // Without a descriptor the copy runs until the read ends, and left is not used.
    const long long left = file->size() - file->pos();
    return file->handle() >= 0 ? transferData(file, client, left)
                               : copyThroughBuffer(file, client, -1);
}
