#include "transfer/stream/StreamSender.h"

#include "base/Config.h"
#include "base/Utils.h"
#include "crypto/mUtils.h"
#include "net/TCPClient.h"
#include "transfer/stream/ChunkWriter.h"
#include "transfer/stream/CustomDataStream.h"
#include "transfer/stream/EntrySource.h"
#include "transfer/stream/FileTransfer.h"
#include "transfer/stream/JsonWriter.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/Log.h"
#include "transfer/stream/PercentSteps.h"
#include "transfer/stream/SendProgressCallback.h"
#include "transfer/stream/StreamReceiver.h"
#include "transfer/stream/TransferLog.h"
#include "transfer/stream/WindowProgressCallback.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace {
using namespace StreamProtocol;

void flushChunks(const CustomDataStream* stream) {
    if (ChunkWriter* w = stream->getWriteBehind())
        w->flush();
}

bool isFolder(const LFile* e) {
    return e->getFileType() == LFile::FILE_TYPE_FOLDER;
}

void writeChild(JsonWriter& json, const LFile& c) {
    json.beginObject();
    json.key(u"fileType");
    json.number(5);
    json.key(u"length");
    json.number(c.getFileSize());
    json.key(u"name");
    json.string(c.getFileName());
    json.endObject();
}

// A folder's files, described while the walk finds them; the folder's size is their total.
void writeChildren(JsonWriter& json, LFile* folder) {
    json.beginArray();
    std::vector<LFile> list;
    folder->setFileSize(LFile::findFileNew(list, 0, folder->getPath(), folder->getPath(),
                                           [&json](const LFile& c) { writeChild(json, c); }));
    folder->setFileList(std::move(list));
    json.endArray();
}

// Members in key order, as a QJsonObject writes them. "children" comes first, so a folder is
// walked before its "length" is due.
void writeEntry(JsonWriter& json, LFile* e, const Device& to) {
    e->setFileId(Utils::getUUID());
    const bool folder = isFolder(e);
    json.beginObject();
    if (folder) {
        json.key(u"children");
        writeChildren(json, e);
    }
    json.key(u"fileId");
    json.string(e->getFileId());
    json.key(u"fileType");
    json.number(folder ? 6 : 5);
    json.key(u"length");
    json.number(e->getFileSize());
    json.key(u"name");
    json.string(e->getFileName());
    json.key(u"toUser");
    json.string(to.getDevName());
    json.endObject();
}

// The cancel requests of the receiver: file ids, until the connection ends. The receiver sends
// one when its user cancels or when it cannot store the entry; either way the entry has not
// arrived, also when its last bytes had already left: `endedLate` is told of such an entry.
void listenForCancels(TCPClient* connection, FileTransfer* transfer,
                      const std::function<void(LFile*)>& endedLate) {
    const CustomDataStream in(connection);
    try {
        for (;;) {
            const std::string id = in.readString();
            if (id.empty())
                return;
            const QString fileId = QString::fromStdString(id);
            for (LFile* e : transfer->files)
                if (e->getFileId() == fileId) {
                    e->setOutcome(Outcome::Kind::ReceiverStopped);
                    e->cancelFileTransfer();
                    endedLate(e);
                    break;
                }
        }
    } catch (const std::exception& e) {
        // The connection ended: the sending side notices by itself and ends the entries left.
        qCDebug(lcTransfer).noquote()
            << "cancels from" << connection->getRemoteIP() << "end:" << e.what();
    }
}

// What the receiver would refuse at once, told before the offer leaves; empty when it fits.
QString beyondReceiverBounds(const QByteArray& header) {
    if (header.size() > CustomDataStream::maxStringBytes)
        return QStringLiteral("a header of %1 bytes, more than %2")
            .arg(header.size())
            .arg(CustomDataStream::maxStringBytes);
    if (!StreamReceiver::withinBounds(header))
        return QStringLiteral("more than %1 entries and files").arg(MAX_ANNOUNCED_FILES);
    return {};
}
} // namespace

StreamSender::StreamSender(PeerEvents& events, const Config& settings)
    : settings(settings), callback(std::make_unique<SendProgressCallback>(events)) {}
StreamSender::~StreamSender() = default;

void StreamSender::sendGreeting(const Device& self, const CustomDataStream& stream) {
    stream.writeInt(STREAM_MARKER);
    stream.writeString(self.toGreeting().toStdString());
}

QByteArray StreamSender::buildHeader(const Device& from, const Device& to,
                                     const std::vector<LFile*>& entries) {
    JsonWriter json;
    json.beginObject();
    json.key(u"files");
    json.beginArray();
    for (LFile* e : entries)
        writeEntry(json, e, to);
    json.endArray();
    json.key(u"fromDevice");
    json.value(from.toJsonObject());
    json.key(u"toDevice");
    json.value(to.toJsonObject());
    json.endObject();
    return json.take();
}

void StreamSender::send(Device fromDevice, Device toDevice, std::unique_ptr<TCPClient> connection,
                        std::vector<LFile*> entries) {
    if (!connection)
        return;
    connection->setStallBound(stallBoundMs);
    const CustomDataStream out(connection.get());
    FileTransfer transfer{fromDevice, toDevice, entries};
    bool started = false;
    try {
        sendGreeting(fromDevice, out);
        const QByteArray header = buildHeader(fromDevice, toDevice, entries);
        if (const QString bound = beyondReceiverBounds(header); !bound.isEmpty()) {
            qCInfo(lcTransfer).noquote()
                << "offer to" << toDevice.getDevIp() << "not sent: the peer takes no" << bound;
            endUnstarted(*callback, &transfer, Outcome::of(Outcome::Kind::BoundExceeded, bound));
            connection->close();
            return;
        }
        const bool scramble = settings.enc_data;
        out.writeInt(STREAM_TRANSFER);
        out.writeBoolean(scramble);
        out.writeString(std::string_view(header.constData(), size_t(header.size())));
        if (out.readInt() != STREAM_ACCEPTED) {
            qCInfo(lcTransfer).noquote() << "offer to" << toDevice.getDevIp() << "refused";
            endUnstarted(*callback, &transfer, Outcome::of(Outcome::Kind::RefusedByPeer));
            connection->close();
            return;
        }
        TransferLog::started(TransferLog::Side::Sending, toDevice.getDevIp(), "stream", entries);
        started = true;
        callback->onStart(&transfer);
        handleFileTransfer(&transfer, connection.get(), scramble);
    } catch (const std::exception& e) {
        // Before the answer, the offer broke off: its cards end here. Once started, the
        // transfer ended every card itself.
        if (!started)
            endUnstarted(*callback, &transfer,
                         Outcome::of(Outcome::Kind::ConnectionLost, QString::fromUtf8(e.what())));
        else
            qCWarning(lcTransfer).noquote()
                << "transfer to" << toDevice.getDevIp() << "ended:" << e.what();
    }
    connection->close();
}

void StreamSender::handleFileTransfer(FileTransfer* transfer, TCPClient* connection,
                                      bool scramble) {
    // A cancel for an entry whose card already reads as sent turns that card to failed.
    const auto endedLate = [this, transfer](LFile* e) {
        std::lock_guard<std::mutex> hold(endedMutex);
        if (endedWell.erase(e) > 0)
            callback->onFinish(transfer, e, false);
    };
    std::thread listener(listenForCancels, connection, transfer, endedLate);
    CustomDataStream out(connection);
    ChunkWriter chunks(connection);
    out.setWriteBehind(&chunks);
    size_t next = 0;
    QString broke;
    try {
        for (; next < transfer->files.size(); ++next) {
            LFile* e = transfer->files[next];
            if (isFolder(e))
                sendFolder(transfer, &out, e, scramble);
            else
                sendFile(transfer, &out, e, scramble);
        }
    } catch (const std::exception& e) {
        // The entries left end below with what broke; the listener wakes once the connection
        // is gone.
        broke = QString::fromUtf8(e.what());
        connection->close();
    }
    listener.join();
    endedWell.clear();
    // A broken connection ends every card the window was shown, so none waits forever.
    for (; next < transfer->files.size(); ++next) {
        transfer->files[next]->setOutcome(Outcome::Kind::ConnectionLost, broke);
        callback->onFinish(transfer, transfer->files[next], false);
    }
}

void StreamSender::sendFile(FileTransfer* transfer, CustomDataStream* stream, LFile* entry,
                            bool scramble) {
    const long long size = entry->getFileSize();
    long long result = 0;
    if (size > 0)
        result = sendPart(transfer, 0, size, entry, entry, stream, scramble);
    flushChunks(stream); // sent means on its way, not waiting in a buffer
    finish(transfer, entry, result == size);
}

void StreamSender::sendFolder(FileTransfer* transfer, CustomDataStream* stream, LFile* folder,
                              bool scramble) {
    const long long total = folder->getFileSize();
    long long sent = 0;
    for (LFile& child : folder->getFileList()) {
        if (child.getFileSize() <= 0)
            continue;
        const long long r = sendPart(transfer, sent, total, folder, &child, stream, scramble);
        if (r < 0)
            break;
        sent += r;
    }
    flushChunks(stream);
    finish(transfer, folder, sent == total);
}

void StreamSender::finish(FileTransfer* transfer, LFile* entry, bool ok) {
    std::lock_guard<std::mutex> hold(endedMutex);
    if (ok && !entry->notCancelled())
        ok = false; // the receiver's cancel came with the last bytes
    if (ok)
        endedWell.insert(entry);
    callback->onFinish(transfer, entry, ok);
}

long long StreamSender::sendFileStream(FileTransfer* transfer, long long done, long long total,
                                       LFile* entry, LFile* part, CustomDataStream* stream) {
    return sendChunks(transfer, done, total, entry, part, stream, false);
}

long long StreamSender::sendFileStreamEnc(FileTransfer* transfer, long long done, long long total,
                                          LFile* entry, LFile* part, CustomDataStream* stream) {
    return sendChunks(transfer, done, total, entry, part, stream, true);
}

// The transfer's one scrambling flag picks the form for every part.
long long StreamSender::sendPart(FileTransfer* transfer, long long done, long long total,
                                 LFile* entry, LFile* part, CustomDataStream* stream,
                                 bool scramble) {
    return scramble ? sendFileStreamEnc(transfer, done, total, entry, part, stream)
                    : sendFileStream(transfer, done, total, entry, part, stream);
}

long long StreamSender::sendChunks(FileTransfer* transfer, long long done, long long total,
                                   LFile* entry, LFile* part, CustomDataStream* stream,
                                   bool scramble) {
    const EntrySource opened = openSource(*part);
    IOInter* source = opened.in;
    const long long size = part->getFileSize();
    long long sentHere = 0;
    PercentSteps progress(done, total);
    // Without the transfer's write-behind (a part sent on its own) the chunks gather here.
    std::optional<ChunkWriter> own;
    ChunkWriter* out = stream->getWriteBehind();
    if (!out)
        out = &own.emplace(stream->getClient());
    if (source) {
        while (sentHere < size && entry->notCancelled()) {
            // Never more than announced: extra bytes would be read as the next entry's framing.
            const int want = int(qMin<long long>(chunkSize, size - sentHere));
            signed char* data = out->room(want);
            const int c = source->read(data, want);
            if (c <= 0) {
                entry->setOutcome(Outcome::Kind::Unreadable,
                                  QStringLiteral("%1 ended after %2 of %3 bytes")
                                      .arg(part->getFileName())
                                      .arg(sentHere)
                                      .arg(size));
                break;
            }
            if (scramble)
                mUtils::encData(data, c, 0, sentHere);
            out->commit(c);
            sentHere += c;
            if (progress.add(c)) {
                entry->setProgress(progress.percent());
                callback->onProgress(transfer, entry);
            }
        }
        source->close();
    } else {
        entry->setOutcome(Outcome::Kind::Unreadable, part->getPath());
    }
    if (sentHere != size) // cancelled, unreadable or cut short: the marker keeps both in step
        out->putInt(STOP_MARKER);
    if (own)
        own->flush();
    return sentHere == size ? size : -1;
}
