#include "platform/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace platform {
namespace {

// What the desktop's default handler of a folder is, xdg-open finds out; the program itself
// stays a plain process that needs no display connection for this.
bool openWithDefaultHandler(const QUrl& url) {
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

} // namespace

bool showInFileManager(const QString& path) {
    const QFileInfo info(path);
    const QString uri = QUrl::fromLocalFile(info.absoluteFilePath()).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{uri} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    return openWithDefaultHandler(QUrl::fromLocalFile(info.absolutePath()));
}

} // namespace platform
