#include "web/WebFiles.h"

#include "base/Config.h"
#include "base/DiskReserve.h"
#include "base/Utils.h"
#include "crypto/mUtils.h"
#include "http/Request.h"
#include "http/Response.h"
#include "transfer/stream/EntryRelease.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/WindowEvents.h"

#include <QDebug>
#include <QDir>
#include <QJsonDocument>

namespace WebFiles {

// The receive folder as the settings window stores it has no final "/"; the default has one.
QString webUploadFolder() {
    return QDir(config.filePath).filePath(QStringLiteral("网页收到的文件")) + QLatin1Char('/');
}

QString archiveFolder() {
    return QDir(config.filePath).filePath(QStringLiteral(".cache"));
}

void file(Request* request, Response* response) {
    response->writeFile(request->getPathParam(QStringLiteral("path")));
}

void uploadFile(WindowEvents& events, Request* request, Response* response) {
    const QString dir = webUploadFolder();
    mUtils::createMultipleFolders(dir);
    // The announced size first, then every piece: the disk may also fill from elsewhere.
    const UploadResult result = request->readUploadBody2Stream(dir, [&dir](long long bytes) {
        const DiskReserve::Room room = DiskReserve::mayWrite(dir, bytes);
        if (!room)
            qWarning().noquote() << "upload into" << dir << "refused:" << room.why;
        return room.allowed;
    });
    auto* entry = new LFile;
    entry->setFileName(result.getFileName());
    entry->setFileSize(result.getFileSize());
    entry->setIsDirectory(false);
    entry->setUuid(Utils::getUUID());
    entry->setPath(result.getFilePath());
    const HeldEntry held = holdEntry(events, entry); // freed once the window has shown it
    FileCard card;
    card.entry = entry;
    card.uuid = entry->getUuid();
    card.message = result.getFileName();
    card.userName = QStringLiteral("网页设备");
    card.fileSize = result.getFileSize();
    card.left = true;
    card.completed = true;
    events.recviceFile(card);
    response->writeString(QStringLiteral("文件上传成功，大小: ") +
                          Utils::computeSize(result.getFileSize()));
}

QJsonObject bodyObject(Request* request) {
    return QJsonDocument::fromJson(request->getRequestBody().toUtf8()).object();
}

void writeJson(Response* response, const QJsonObject& object) {
    response->writeString(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

} // namespace WebFiles
