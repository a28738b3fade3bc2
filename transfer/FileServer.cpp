#include "transfer/FileServer.h"

#include "app/Config.h"
#include "crypto/mUtils.h"
#include "net/TCPClient.h"
#include "net/Utils.h"
#include "transfer/AcceptFiles.h"
#include "transfer/ChatText.h"
#include "transfer/ChunkReader.h"
#include "transfer/CustomDataStream.h"
#include "transfer/EntryRelease.h"
#include "transfer/FileProgressCallback.h"
#include "transfer/FileTransfer.h"
#include "transfer/IOUtils.h"
#include "transfer/LFile.h"
#include "transfer/PercentSteps.h"
#include "transfer/WindowEvents.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>
#include <optional>
#include <stdexcept>

namespace {
using namespace StreamProtocol;

long long lengthOf(const QJsonValue& v) {
    return v.toVariant().toLongLong();
}

LFile* entryFrom(const QJsonObject& o) {
    auto* e = new LFile;
    e->setFileSize(lengthOf(o.value("length")));
    e->setFileName(o.value("name").toString());
    e->setFileId(o.value("fileId").toString());
    const bool folder = o.value("fileType").toInt() == 6;
    e->setFileType(folder ? LFile::FILE_TYPE_FOLDER : LFile::FILE_TYPE_FILE);
    if (folder) {
        std::vector<LFile> children;
        for (const QJsonValue& c : o.value("children").toArray()) {
            LFile child;
            child.setFileSize(lengthOf(c.toObject().value("length")));
            child.setFileName(c.toObject().value("name").toString());
            child.setFileType(c.toObject().value("fileType").toInt());
            children.push_back(child);
        }
        e->setFileList(children);
    }
    return e;
}

QString receiveFolder() {
    return mUtils::createMultipleFolders(QDir::cleanPath(config.filePath));
}

void createEmpty(const QString& path) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}

std::unique_ptr<IOInter> openFile(const QString& path) {
    auto file = std::make_unique<IOUtils>(path, QIODevice::WriteOnly);
    if (!file->isOpen())
        return nullptr;
    return file;
}
} // namespace

FileServer::FileServer() : callback(std::make_unique<FileProgressCallback>()), openSink(openFile) {}
FileServer::~FileServer() = default;

std::vector<LFile*> FileServer::entriesFromHeader(const QByteArray& json) {
    std::vector<LFile*> entries;
    for (const QJsonValue& v : QJsonDocument::fromJson(json).object().value("files").toArray())
        entries.push_back(entryFrom(v.toObject()));
    return entries;
}

void FileServer::handleVersion1(const Device& peer, std::unique_ptr<TCPClient> connection) {
    CustomDataStream stream(connection.get());
    try {
        const int command = stream.readInt();
        if (command == STREAM_TEXT)
            handleMessage(peer, &stream);
        else if (command == STREAM_MEDIA_SYNC)
            handleMediaSync(peer, &stream);
        else if (command == STREAM_TRANSFER)
            handleFileTransfer(peer, std::move(connection), &stream);
    } catch (const std::exception&) {
    }
    if (connection)
        connection->close();
}

void FileServer::handleMessage(const Device& peer, CustomDataStream* stream) {
    const bool clip = stream->readBoolean();
    deliverChatText(peer, QString::fromStdString(stream->readString()), clip);
    stream->close();
}

void FileServer::handleMediaSync(const Device&, CustomDataStream* stream) {
    stream->close();
}

void FileServer::handleFileTransfer(const Device& peer, std::unique_ptr<TCPClient> connection,
                                    CustomDataStream* stream) {
    const bool scrambled = stream->readBoolean();
    const QByteArray header = QByteArray::fromStdString(stream->readString());
    auto transfer = std::make_unique<FileTransfer>();
    transfer->fromDevice = peer;
    transfer->files = entriesFromHeader(header);
    if (config.accept_recv_files) {
        startReceiveFile(transfer.get(), transfer->files, stream, scrambled, true);
        return;
    }
    auto request = fileRequest(peer, scrambled, transfer->files, std::move(connection));
    request->stream = std::make_unique<CustomDataStream>(request->client.get());
    request->transfer = std::move(transfer);
    if (auto refused = askUser(std::move(request)))
        startReceiveFile(refused->transfer.get(), refused->files, refused->stream.get(), scrambled,
                         false);
}

void FileServer::startReceiveFile(FileTransfer* transfer, std::vector<LFile*> entries,
                                  CustomDataStream* stream, unsigned char scrambled,
                                  unsigned char accepted) {
    const std::vector<HeldEntry> held = holdEntries(entries);
    size_t next = 0;
    bool started = false;
    std::optional<ChunkReader> ahead;
    try {
        if (!accepted) {
            stream->writeInt(STREAM_REFUSED);
        } else {
            stream->writeInt(STREAM_ACCEPTED);
            // From here on the peer only sends chunks: read them in large pieces.
            ahead.emplace(stream->getClient());
            stream->setReadAhead(&*ahead);
            callback->onStart(transfer);
            started = true;
            for (; next < held.size(); ++next) {
                LFile* e = held[next].get();
                e->setCustomDataStream(stream);
                if (e->getFileType() == LFile::FILE_TYPE_FOLDER)
                    handleFolder(stream, transfer, e, scrambled);
                else
                    handleFile(stream, transfer, e, scrambled);
                e->setCustomDataStream(nullptr);
            }
        }
    } catch (const std::exception&) {
    }
    // A broken connection ends every card the window was shown, so none waits forever and
    // none keeps a pointer to an entry that is freed.
    for (size_t i = next; i < held.size(); ++i) {
        held[i]->setCustomDataStream(nullptr);
        if (started)
            callback->onFinish(transfer, held[i].get(), false);
    }
    transfer->files.clear();
    stream->setReadAhead(nullptr);
    stream->close();
}

void FileServer::handleFile(CustomDataStream* stream, FileTransfer* transfer, LFile* entry,
                            unsigned char scrambled) {
    const long long size = entry->getFileSize();
    QString path;
    if (mUtils::staysInside(entry->getFileName()))
        path = mUtils::avoidDuplication(QFileInfo(receiveFolder() + "/" + entry->getFileName()));
    long long result = 0;
    if (size <= 0 && !path.isEmpty())
        createEmpty(path);
    else if (size > 0)
        result = receivePart(transfer, stream, 0, size, entry, entry, path, scrambled);
    entry->setPath(path);
    callback->onFinish(transfer, entry, !path.isEmpty() && result == qMax(size, 0LL));
}

void FileServer::handleFolder(CustomDataStream* stream, FileTransfer* transfer, LFile* folder,
                              unsigned char scrambled) {
    const long long total = folder->getFileSize();
    const std::vector<LFile> children = folder->getFileList();
    QString root;
    if (mUtils::staysInside(folder->getFileName()))
        root = mUtils::avoidDuplication(QFileInfo(receiveFolder() + "/" + folder->getFileName()));
    folder->setPath(root);
    long long done = 0;
    bool ok = !root.isEmpty();
    QString lastParent;
    for (const LFile& child : children) {
        QString path;
        if (!root.isEmpty() && mUtils::staysInside(child.getFileName())) {
            path = root + "/" + child.getFileName();
            // Files of one folder come one after another: create each folder chain once.
            const QString parent = QFileInfo(path).absolutePath();
            if (parent != lastParent) {
                mUtils::createMultipleFolders(parent);
                lastParent = parent;
            }
        }
        ok = ok && !path.isEmpty(); // a child that may not be written fails its folder
        if (child.getFileSize() <= 0) {
            if (!path.isEmpty())
                createEmpty(path);
            continue;
        }
        const long long r =
            receivePart(transfer, stream, done, total, folder, &child, path, scrambled);
        if (r == -1)
            break; // the sender stopped the folder
        ok = ok && r == child.getFileSize();
        done += child.getFileSize();
    }
    callback->onFinish(transfer, folder, ok && done == total);
}

long long FileServer::recvStreamToFile(FileTransfer* transfer, CustomDataStream* stream,
                                       long long done, long long total, LFile* entry,
                                       const LFile* part, const QString& path) {
    return receiveChunks(transfer, stream, done, total, entry, part, path, false);
}

long long FileServer::recvStreamToFileDec(FileTransfer* transfer, CustomDataStream* stream,
                                          long long done, long long total, LFile* entry,
                                          const LFile* part, const QString& path) {
    return receiveChunks(transfer, stream, done, total, entry, part, path, true);
}

// The transfer's one scrambling flag picks the form for every part.
long long FileServer::receivePart(FileTransfer* transfer, CustomDataStream* stream, long long done,
                                  long long total, LFile* entry, const LFile* part,
                                  const QString& path, bool unscramble) {
    return unscramble ? recvStreamToFileDec(transfer, stream, done, total, entry, part, path)
                      : recvStreamToFile(transfer, stream, done, total, entry, part, path);
}

long long FileServer::receiveChunks(FileTransfer* transfer, CustomDataStream* stream,
                                    long long done, long long total, LFile* entry,
                                    const LFile* part, const QString& path, bool unscramble) {
    std::unique_ptr<IOInter> out;
    if (!path.isEmpty())
        out = openSink(path);
    bool writable = out != nullptr;
    bool writeFailed = false;
    // Not zero-filled: a folder of many small files would otherwise clear 1 MiB per file.
    const auto buffer = std::make_unique_for_overwrite<signed char[]>(chunkSize);
    long long remaining = part->getFileSize(), receivedHere = 0;
    PercentSteps progress(done, total);
    try {
        while (remaining > 0) {
            const int c = stream->readInt();
            if (c < 1)
                break;
            if (c > chunkSize)
                throw std::runtime_error("chunk larger than the protocol allows");
            stream->readFully(buffer.get(), c);
            if (unscramble)
                mUtils::decData(buffer.get(), c, 0, receivedHere);
            // A write that fails (disk full) keeps reading, so the next entry stays in step.
            if (writable && out->write(reinterpret_cast<const char*>(buffer.get()), c) != c) {
                writable = false;
                writeFailed = true;
            }
            if (progress.add(c)) {
                entry->setProgress(progress.percent());
                callback->onProgress(transfer, entry);
            }
            remaining -= c;
            receivedHere += c;
        }
    } catch (...) {
        // The connection broke or stopped making sense: no half file is left looking whole.
        if (out)
            out->close();
        if (!path.isEmpty())
            QFile::remove(path);
        throw;
    }
    if (out) {
        out->close();
        // A write that failed (the disk is full) leaves no half file taking the space.
        if (writeFailed)
            QFile::remove(path);
    }
    if (receivedHere != part->getFileSize())
        return -1;
    return writable ? receivedHere : droppedPart;
}
