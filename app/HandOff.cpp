#include "app/HandOff.h"

#include "net/Commands.h"
#include "net/DataDec.h"
#include "net/DataEnc.h"
#include "platform/LocalSocket.h"
#include "transfer/LFile.h"
#include "ui/CorvaneWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

const QString HandOff::serverName = QStringLiteral("corvane_server");

namespace {
constexpr int connectTimeoutMs = 1000;
constexpr int transferTimeoutMs = 30000;
constexpr int headerBytes = 12;

// Reads until the record announced by its header is complete, the peer closes or time runs
// out; whatever arrived by then is the record.
QByteArray readRecord(QLocalSocket* socket) {
    QByteArray data;
    QElapsedTimer clock;
    clock.start();
    qint64 wanted = headerBytes;
    while (data.size() < wanted) {
        const qint64 left = transferTimeoutMs - clock.elapsed();
        if (socket->bytesAvailable() == 0 && (left <= 0 || !socket->waitForReadyRead(int(left))))
            break;
        data += socket->readAll();
        if (wanted == headerBytes && data.size() >= headerBytes) {
            DataDec header(reinterpret_cast<signed char*>(data.data()), headerBytes);
            const int length = header.getLength();
            if (length > 0)
                wanted = headerBytes + qMin(length, HandOff::maxDataBytes);
        }
    }
    return data.left(int(qMax<qint64>(wanted, headerBytes)));
}
} // namespace

QString HandOff::serverPath() {
    return platform::localServerPath(serverName);
}

QByteArray HandOff::encodePaths(const QStringList& paths) {
    std::vector<signed char> buffer(headerBytes + maxDataBytes);
    DataEnc enc(buffer.data(), int(buffer.size()));
    for (const QString& path : paths)
        enc.putString(path);
    enc.setCmd(CMD_OPEN_FILES);
    enc.setCount(int(paths.size()));
    const signed char* data = enc.getData();
    return QByteArray(reinterpret_cast<const char*>(data), enc.getDataLen());
}

QStringList HandOff::decodePaths(const QByteArray& record) {
    QByteArray copy = record;
    DataDec dec(reinterpret_cast<signed char*>(copy.data()), int(copy.size()));
    QStringList paths;
    // The count comes from the other side: a record cannot hold more paths than bytes.
    const int count = qBound(0, dec.getCount(), int(copy.size()));
    for (int i = 0; i < count; ++i)
        paths << QString::fromStdString(dec.getString());
    return paths;
}

std::vector<LFile*> HandOff::entriesFromPaths(const QStringList& paths) {
    std::vector<LFile*> entries;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        // A trailing "/" would leave the last component, the shown name, empty.
        const QFileInfo info(QDir::cleanPath(path));
        if (!info.exists())
            continue;
        auto* entry = new LFile;
        entry->setFileName(info.fileName());
        entry->setFileSize(info.isDir() ? 0 : info.size());
        entry->setPath(path);
        entry->setIsDirectory(info.isDir());
        entries.push_back(entry);
    }
    return entries;
}

bool HandOff::sendToRunningCopy(const QStringList& paths) {
    QLocalSocket socket;
    socket.connectToServer(serverPath(), QIODevice::ReadWrite);
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    // The running copy has another working folder: relative paths must not reach it as such.
    QStringList absolute;
    for (const QString& path : paths)
        absolute << (path.isEmpty() ? path : QFileInfo(path).absoluteFilePath());
    socket.write(encodePaths(absolute));
    socket.flush();
    socket.waitForBytesWritten(transferTimeoutMs);
    socket.close();
    return true;
}

std::unique_ptr<QLocalServer> HandOff::listen() {
    QLocalServer::removeServer(serverPath());
    auto server = std::make_unique<QLocalServer>();
    // Only this user may hand paths to this user's copy.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(serverPath()))
        return nullptr;
    return server;
}

void readSocketData(QLocalSocket* socket, CorvaneWindow* window) {
    if (!socket)
        return;
    if (socket->bytesAvailable() > 0 || socket->waitForReadyRead(transferTimeoutMs)) {
        const QStringList paths = HandOff::decodePaths(readRecord(socket));
        std::vector<LFile*> entries = HandOff::entriesFromPaths(paths);
        window->setWindowToTopLayer();
        if (!entries.empty())
            window->showDeviceSelecter(&entries);
    }
    socket->close();
    socket->deleteLater();
}
