/*
 * Holds what a request's header said and reads its body from the shared HttpReader, either as text
 * or as one uploaded file. Both readings rely on contentLength, which addHeader picks out of the
 * header fields, so the fields must be added first. An upload goes into a file made by
 * ReceiveFolder and takes its name in commit, after its size is confirmed; a failure while it is
 * being filled removes it and is thrown as UploadFailed.
 */
#include "http/Request.h"

#include "base/ReceiveFolder.h"
#include "http/HttpParse.h"
#include "http/HttpReader.h"
#include "http/UploadInputStream.h"
#include "http/UploadResult.h"
#include "net/TCPClient.h"

#include <QFile>
#include <QUuid>

#include <cerrno>

#include <stdexcept>

Request::Request(TCPClient* client, HttpReader* reader)
    : tcpClient(client), reader(reader), clientIP(client ? client->getRemoteIP() : QString()) {}

void Request::addHeader(const QString& name, const QString& value) {
    headers.insert(name, value);
    if (name.compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) == 0)
        contentLength = value.toLongLong(); // 0 when it is not a number
}

QString Request::getHeaderValue(const QString& name) const {
    return headers.value(name);
}

QString Request::getPathParam(const QString& key) const {
    const auto it = pathParams.find(key);
    return it == pathParams.end() ? QString() : it->second;
}

QString Request::getRequestBody() {
    if (!headerReady)
        return {};
    if (requestMethod == QLatin1String("GET"))
        return requestURLParams;
    if (contentLength <= 0)
        return {};
    if (contentLength > maxBodySize)
        throw std::length_error("request body too long");
    QByteArray body;
    // Fits an int, as the length was just held to maxBodySize.
    const int n = int(contentLength);
    // Grown as the bytes arrive: a client that announces much and sends little costs little.
    char piece[1024];
    while (body.size() < n) {
        // For a body of 1500 bytes this asks for 1024, then for 476 if all of those came, leaving
        // what follows the body unread.
        const int got = reader->read(piece, std::min<int>(int(sizeof piece), n - int(body.size())));
        if (got <= 0)
            return {};
        body.append(piece, got);
    }
    // Decoded only when whole, since a piece may end inside a multi-byte character.
    return QString::fromUtf8(body);
}

QList<qint64> Request::getRangeLength() const {
    return HttpParse::parseRange(headers.value(QStringLiteral("Range")));
}

std::unique_ptr<UploadInputStream> Request::getSingleUploadInputStream() {
    return std::make_unique<UploadInputStream>(reader, contentLength);
}

UploadResult Request::readUploadBody2Stream(const QString& dir, const MayStore& mayStore) {
    using Cause = UploadFailed::Cause;
    UploadInputStream stream(reader, contentLength);
    // Always throws, which the code after each call depends on.
    const auto uploadFailed = [&stream](Cause cause, const char* what, int error = 0) {
        throw UploadFailed(cause, error, what, stream.getFileName(), stream.getFileSize());
    };
    const std::optional<QString> sent = HttpParse::lastNameComponent(stream.getFileName());
    if (!sent)
        uploadFailed(Cause::BadName, "a name no file may have");
    if (mayStore && !mayStore(stream.getFileSize()))
        uploadFailed(Cause::Refused, "its announced size is refused");
    const QString name = sent->isEmpty() ? QUuid::createUuid().toString() : *sent;
    const auto folder = ReceiveFolder::Dir::open(dir);
    if (!folder)
        uploadFailed(Cause::NotCreated, "the folder cannot be opened", errno);
    auto created = folder->createFile(name, false);
    if (!created)
        uploadFailed(Cause::NotCreated, "no file can be made", errno);
    QFile file;
    // DontCloseHandle leaves the handle to created, which goes on owning it after file is closed.
    if (!file.open(created->file.get(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        // Saved before remove, which may change errno.
        const int error = errno;
        created->remove();
        uploadFailed(Cause::NotCreated, "the file cannot be opened", error);
    }
    bool refused = false;
    const MayStore mayStoreMore = [&](long long bytes) {
        // Remembered so that a stop by mayStore is reported as Refused, not NotWritten.
        refused = mayStore && !mayStore(bytes);
        return !refused;
    };
    errno = 0;
    long long stored = transfer(&stream, &file, mayStoreMore);
    Cause cause = refused ? Cause::Refused : Cause::NotWritten;
    int error = errno;
    // Buffered bytes may meet a full disk only here.
    if (!file.flush()) {
        stored = -1;
        error = errno;
    }
    // With 1000 bytes announced and a further part at 600, the file is cut to 600; with no further
    // part, 700 stored bytes mean that the client left.
    if (stream.morePartsAt() >= 0 && stored >= 0) {
        // The content ended where a further part began; what came before is the file.
        stored = stream.morePartsAt();
        if (!file.resize(stored))
            stored = -1;
    } else if (stored >= 0 && stored != stream.getFileSize()) {
        stored = -1; // the client left before the end: not a file the user sent
        cause = Cause::ClientLeft;
        error = 0;
    }
    if (stored < 0) {
        file.close();
        created->remove();
        uploadFailed(cause, "it stopped before its end", error);
    }
    file.close();
    if (!created->commit())
        uploadFailed(Cause::NotCreated, "the file cannot take its name", errno);
    UploadResult result;
    // Taken from created, as the name may have become a numbered one.
    result.setFileName(created->leaf);
    result.setFilePath(created->path);
    result.setFileSize(stored);
    return result;
}
