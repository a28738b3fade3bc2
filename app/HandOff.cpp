#include "app/HandOff.h"

#include "net/Commands.h"
#include "net/DataDec.h"
#include "net/DataEnc.h"
#include "platform/InstanceLock.h"
#include "platform/LocalSocket.h"
#include "transfer/stream/LFile.h"
#include "ui/CorvaneWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <utility>

const QString HandOff::serverName = QStringLiteral("corvane_server");
const QString HandOff::lockName = QStringLiteral("corvane.lock");

namespace {
constexpr int connectTimeoutMs = 1000;
// A second start writes its record at once; one that has not within this bound is done.
constexpr int transferTimeoutMs = 5000;
constexpr int headerBytes = 12;
// The holder of the claim listens moments after taking it; one that has not within this bound
// is stuck or listens where this start cannot reach it.
constexpr int holderAnswerMs = 5000;
constexpr int askAgainMs = 50;

// A record arrives in pieces: the length in its header says how much of it is still to come.
qint64 recordSize(const QByteArray& data) {
    if (data.size() < headerBytes)
        return headerBytes;
    DataDec header(reinterpret_cast<signed char*>(const_cast<char*>(data.constData())),
                   headerBytes);
    return headerBytes + qBound(0, header.getLength(), HandOff::maxDataBytes);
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
    return LFile::fromPaths(paths);
}

HandOff::Start HandOff::begin(platform::InstanceLock& lock, const QStringList& paths) {
    using State = platform::InstanceLock::State;
    if (lock.state() != State::Taken)
        return sendToRunningCopy(paths) ? Start::HandedOver : Start::First;
    QElapsedTimer clock;
    clock.start();
    do {
        if (sendToRunningCopy(paths))
            return Start::HandedOver;
        if (lock.retry() != State::Taken)
            return Start::First;
        QThread::msleep(askAgainMs);
    } while (clock.elapsed() < holderAnswerMs);
    return Start::Unanswered;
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

// Collects the record as it arrives, so the window never waits for a sender: one that has not
// finished within the bound is answered with what it sent.
void readSocketData(QLocalSocket* socket, CorvaneWindow* window) {
    if (!socket)
        return;
    auto data = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    auto finish = [socket, window, data, done] {
        if (std::exchange(*done, true))
            return;
        *data += socket->readAll();
        if (!data->isEmpty()) {
            const QStringList paths = HandOff::decodePaths(data->left(recordSize(*data)));
            std::vector<LFile*> entries = HandOff::entriesFromPaths(paths);
            window->setWindowToTopLayer();
            if (!entries.empty())
                window->showDeviceSelector(&entries);
        }
        socket->close();
        socket->deleteLater();
    };
    auto take = [socket, data, finish] {
        *data += socket->readAll();
        if (data->size() >= recordSize(*data))
            finish();
    };
    QObject::connect(socket, &QLocalSocket::readyRead, socket, take);
    QObject::connect(socket, &QLocalSocket::disconnected, socket, finish);
    QTimer::singleShot(transferTimeoutMs, socket, finish);
    take();
}
