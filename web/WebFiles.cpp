#include "web/WebFiles.h"

#include "base/Config.h"
#include "base/DiskReserve.h"
#include "base/Utils.h"
#include "crypto/mUtils.h"
#include "http/Request.h"
#include "http/Response.h"
#include "transfer/stream/EntryRelease.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/TransferLog.h"
#include "transfer/stream/WindowEvents.h"
#include "web/Log.h"

#include <QDir>
#include <QJsonDocument>

#include <optional>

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

namespace {
Outcome outcomeOf(const UploadFailed& failed, const QString& name) {
    using Cause = UploadFailed::Cause;
    const QString what = QString::fromStdString(failed.why);
    switch (failed.cause) {
    case Cause::BadName: // not shown: see uploadFile
        return Outcome::of(Outcome::Kind::NameRefused, what);
    case Cause::Refused:
        return Outcome::of(Outcome::Kind::DiskFull, what);
    case Cause::NotCreated:
        return Outcome::notCreated(name, failed.error);
    case Cause::NotWritten:
        return Outcome::notWritten(failed.error);
    case Cause::ClientLeft:
        break;
    }
    return Outcome::of(Outcome::Kind::ConnectionLost, what);
}

// A card for an upload that was not stored, ending at once with why, and the same in the log.
void showFailedUpload(WindowEvents& events, const QString& from, const QString& name,
                      long long size, const Outcome& why) {
    auto* entry = new LFile;
    entry->setFileName(name);
    entry->setFileSize(size);
    entry->setIsDirectory(false);
    entry->setUuid(Utils::getUUID());
    entry->setOutcome(why);
    const HeldEntry held = holdEntry(events, entry); // freed once the window has shown it
    TransferLog::ended(TransferLog::Side::Receiving, from, *entry, false);
    FileCard card;
    card.entry = entry;
    card.uuid = entry->getUuid();
    card.message = name;
    card.userName = QStringLiteral("网页设备");
    card.fileSize = size;
    card.left = true;
    events.fileCard(card);
    events.fileEnded(entry->getUuid(), false, QString(), why.text());
}
} // namespace

void uploadFile(WindowEvents& events, Request* request, Response* response) {
    const QString dir = webUploadFolder();
    mUtils::createMultipleFolders(dir);
    std::optional<UploadResult> stored;
    try {
        // The announced size first, then every piece: the disk may also fill from elsewhere.
        stored = request->readUploadBody2Stream(dir, [&dir](long long bytes) {
            const DiskReserve::Room room = DiskReserve::mayWrite(dir, bytes);
            if (!room)
                qCWarning(lcWeb).noquote() << "upload into" << dir << "refused:" << room.why;
            return room.allowed;
        });
    } catch (const UploadFailed& failed) {
        // A name that the system would read as another is not shown, not even on a card.
        if (failed.cause == UploadFailed::Cause::BadName)
            qCWarning(lcWeb).noquote() << "upload from" << request->getClientIP()
                                       << "refused:" << QString::fromStdString(failed.why);
        else
            showFailedUpload(events, request->getClientIP(), failed.name, failed.size,
                             outcomeOf(failed, failed.name));
        response->write500();
        return;
    }
    const UploadResult& result = *stored;
    auto* entry = new LFile;
    entry->setFileName(result.getFileName());
    entry->setFileSize(result.getFileSize());
    entry->setIsDirectory(false);
    entry->setUuid(Utils::getUUID());
    entry->setPath(result.getFilePath());
    const HeldEntry held = holdEntry(events, entry); // freed once the window has shown it
    TransferLog::ended(TransferLog::Side::Receiving, request->getClientIP(), *entry, true);
    FileCard card;
    card.entry = entry;
    card.uuid = entry->getUuid();
    card.message = result.getFileName();
    card.userName = QStringLiteral("网页设备");
    card.fileSize = result.getFileSize();
    card.left = true;
    card.completed = true;
    events.fileCard(card);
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
