#include "transfer/legacy/LegacyTransfer.h"

#include "base/Config.h"
#include "base/ReceiveFolder.h"
#include "base/Utils.h"
#include "crypto/mUtils.h"
#include "device/Device.h"
#include "net/DataDec.h"
#include "net/DataEnc.h"
#include "net/LException.h"
#include "net/MTCPClient.h"
#include "net/PeerProtocol.h"
#include "net/TCPClient.h"
#include "store/MediaIdPathDBUtil.h"
#include "transfer/legacy/Log.h"
#include "transfer/stream/ByteArrayIOUtils.h"
#include "transfer/stream/EntryRelease.h"
#include "transfer/stream/EntrySource.h"
#include "transfer/stream/IOUtils.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/OfferBudget.h"
#include "transfer/stream/PeerEvents.h"
#include "transfer/stream/PercentSteps.h"
#include "transfer/stream/ReceiveRoom.h"
#include "transfer/stream/StreamProtocol.h"
#include "transfer/stream/TransferLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

namespace {

void showCard(WindowEvents& events, LFile& e, const QString& title, bool incoming,
              const Device& peer) {
    FileCard card;
    card.entry = &e;
    card.uuid = e.getUuid();
    card.message = e.getFileName();
    card.userName = title;
    card.fileSize = e.getFileSize();
    card.left = incoming;
    card.isFile = !e.isDirectory();
    card.peer = peer;
    events.fileCard(card);
}

// The kind of a file notice for the browsers: 1 a picture, 2 any other file.
int noticeKind(const QString& name) {
    return Utils::isPhoto(name) ? 1 : 2;
}

// The end of an entry's card, and its line in the log.
void showFinished(WindowEvents& events, TransferLog::Side side, const QString& peer, const LFile& e,
                  bool ok, const QString& path) {
    TransferLog::ended(side, peer, e, ok);
    events.fileEnded(e.getUuid(), ok, path, ok ? QString() : e.getFailReason());
}

// Tells the window about whole-percent steps only; a 2 MiB chunk of a large file moves the
// count by far less than one percent.
class Progress {
public:
    Progress(WindowEvents& events, QString entryUuid, long long start, long long whole)
        : events(events), uuid(std::move(entryUuid)), steps(start, whole) {}
    void add(long long n) {
        if (steps.add(n))
            events.fileProgress(uuid, steps.percent());
    }

private:
    WindowEvents& events;
    QString uuid;
    PercentSteps steps;
};

// A blocking send may still take only part of 2 MiB when a signal interrupts it.
template <class Connection> bool sendAll(Connection& c, const signed char* data, int len) {
    int sent = 0;
    while (sent < len) {
        const int n = c.send(data + sent, len - sent, 0);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

template <class Connection> bool sendByte(Connection& c, int value) {
    return c.send(static_cast<char>(value)) == 1;
}

// A header and its data into `buf`, grown as the data arrive; the data length, or -1 when the
// connection fails or the length is negative or beyond `maxLength`, whose data are then not
// read.
template <class Connection>
int readRecord(Connection& c, std::vector<signed char>& buf, int maxLength = legacyMaxChunk) {
    try {
        buf.resize(std::max<std::size_t>(buf.size(), RECORD_HEADER_SIZE));
        if (c.recvo(buf.data(), RECORD_HEADER_SIZE, 0) != RECORD_HEADER_SIZE)
            return -1;
        const int length = DataDec(buf.data(), RECORD_HEADER_SIZE).getLength();
        if (length < 0 || length > maxLength)
            return -1;
        if (recvGrowing(c, buf, RECORD_HEADER_SIZE, length) != length)
            return -1;
        return length;
    } catch (const LException& e) {
        // Told as a broken record: each caller ends its entry or offer for it.
        qCDebug(lcLegacy).noquote() << "a record broke off:" << e.what();
        return -1;
    }
}

bool sendReply(TCPClient& c, int command) {
    signed char reply[RECORD_HEADER_SIZE] = {};
    DataEnc enc(reply, sizeof reply);
    enc.setCmd(command);
    enc.setCount(0);
    return sendAll(c, enc.getData(), enc.getDataLen());
}

// The data chunks of one file; the payload bytes sent, or a LEGACY_ result.
long long sendChunks(WindowEvents& events, const LFile& entry, const LFile& source, IOInter& in,
                     long long start, long long total, DataEnc& enc, MTCPClient& view,
                     bool scramble) {
    signed char* buf = enc.getBuffer();
    enc.reset();
    enc.setByteCmd(CHUNK_DATA);
    Progress progress(events, source.getUuid(), start, total);
    long long sent = 0;
    while (entry.notCancelled()) {
        const int d = in.read(buf + RECORD_HEADER_SIZE, legacyMaxChunk);
        if (d <= 0)
            return sent;
        if (scramble)
            mUtils::encData(buf, d, RECORD_HEADER_SIZE, sent);
        enc.setDataIndex(d);
        if (!sendAll(view, enc.getData(), enc.getDataLen()))
            return LEGACY_BROKEN;
        const int ack = view.read();
        if (ack < 0)
            return LEGACY_BROKEN;
        if (ack == ACK_CANCEL) { // cancelled there, or it could not be stored
            entry.setOutcome(Outcome::Kind::ReceiverStopped);
            return LEGACY_ENDED_FAIL;
        }
        sent += d;
        progress.add(d);
    }
    return LEGACY_ENDED_FAIL; // cancelled on this side
}

bool sendEnd(DataEnc& enc, MTCPClient& view, int command) {
    enc.reset();
    enc.setByteCmd(static_cast<signed char>(command));
    return sendAll(view, enc.getData(), enc.getDataLen());
}

// The chunk sequence of one file into `out`, or dropped when `out` is null.
long long receiveChunks(WindowEvents& events, const LFile& entry, IOInter* out, DataDec& dec,
                        long long start, MTCPClient& view, bool unscramble) {
    signed char* buf = dec.getBuffer();
    Progress progress(events, entry.getUuid(), start, entry.getFileSize());
    long long written = 0;
    long long position = 0; // payload bytes of this file so far, the scrambler's key
    // Nowhere to put the bytes, or a write that failed: the next acknowledgement cancels the
    // file, so that the sender stops and both sides end it as failed.
    bool keeping = out != nullptr;
    for (;;) {
        if (view.recvo(buf, RECORD_HEADER_SIZE, 0) != RECORD_HEADER_SIZE)
            return LEGACY_BROKEN;
        const int command = dec.getByteCmd();
        if (command == CHUNK_END_OK)
            return written;
        if (command == CHUNK_END_FAIL) {
            if (keeping && entry.notCancelled())
                entry.setOutcome(Outcome::Kind::SenderStopped);
            return LEGACY_ENDED_FAIL;
        }
        const int d = dec.getLength();
        if (command != CHUNK_DATA || d < 0 || d > legacyMaxChunk)
            return LEGACY_BROKEN; // no longer in step with the sender
        if (d > 0 && view.recvo(buf, RECORD_HEADER_SIZE, d, 0) != d)
            return LEGACY_BROKEN;
        if (out && d > 0) {
            if (unscramble)
                mUtils::decData(buf, d, RECORD_HEADER_SIZE, position);
            errno = 0;
            const int n =
                keeping ? out->write(reinterpret_cast<const char*>(buf) + RECORD_HEADER_SIZE, d)
                        : 0;
            if (n > 0) {
                written += n;
                progress.add(n);
            }
            if (keeping && n != d) {
                keeping = false;
                entry.setOutcome(Outcome::notWritten());
            }
        }
        position += d;
        if (!sendByte(view, entry.notCancelled() && keeping ? ACK_CONTINUE : ACK_CANCEL))
            return LEGACY_BROKEN;
    }
}

class LegacySender {
public:
    LegacySender(const LegacyParts& parts, const Device& target, TCPClient& connection)
        : events(parts.events), settings(parts.settings), target(target), connection(connection),
          buffer(legacyBufferSize), enc(buffer.data(), legacyBufferSize),
          scramble(parts.settings.enc_data) {}

    void run(const Device& adapter, std::vector<HeldEntry> entries) {
        connection.setStallBound(StreamProtocol::SEND_STALL_MS);
        sendOffer(adapter, int(entries.size()));
        for (HeldEntry& e : entries)
            announce(*e);
        const bool accepted = !broken && readAnswer();
        if (accepted)
            TransferLog::started(TransferLog::Side::Sending, target.getDevIp(), "legacy",
                                 rawEntries(entries));
        else
            qCInfo(lcLegacy).noquote()
                << "offer to" << target.getDevIp() << (broken ? "broke off" : "refused");
        for (HeldEntry& e : entries) {
            if (accepted) {
                stream(*e);
            } else {
                e->setOutcome(broken ? Outcome::Kind::ConnectionLost
                                     : Outcome::Kind::RefusedByPeer);
                finished(*e, false);
            }
            e.reset();
        }
        connection.close();
    }

private:
    static std::vector<LFile*> rawEntries(const std::vector<HeldEntry>& held) {
        std::vector<LFile*> raw;
        for (const HeldEntry& e : held)
            raw.push_back(e.get());
        return raw;
    }

    void finished(const LFile& e, bool ok) {
        showFinished(events, TransferLog::Side::Sending, target.getDevIp(), e, ok, e.getPath());
    }

    void sendOffer(const Device& adapter, int count) {
        makeDataEnc(adapter, &enc);
        enc.putBool(scramble);
        enc.setCmd(CMD_FILE_OFFER);
        enc.setCount(count);
        broken = !sendAll(connection, enc.getData(), enc.getDataLen());
    }

    void announce(LFile& e) {
        // An entry sent again keeps the uuid it was given, so that its card is the old one.
        if (e.getUuid().isEmpty())
            e.setUuid(Utils::getUUID());
        if (e.isDirectory()) {
            std::vector<LFile> list;
            e.setFileSize(LFile::findFile(list, 0, e.getPath()));
            e.setSubFileCount(int(list.size()));
            e.getFileList() = std::move(list);
        }
        enc.reset();
        LegacyWire::writeEntryRecord(enc, e);
        if (!broken)
            broken = !sendAll(connection, enc.getData(), enc.getDataLen());
        showCard(events, e, target.getDevName() + QStringLiteral(" <- ") + settings.userName, false,
                 target);
    }

    bool readAnswer() {
        signed char reply[RECORD_HEADER_SIZE];
        if (connection.recvo(reply, RECORD_HEADER_SIZE, 0) != RECORD_HEADER_SIZE) {
            broken = true;
            return false;
        }
        return DataDec(reply, RECORD_HEADER_SIZE).getCmd() != CMD_FILE_REFUSE;
    }

    void stream(LFile& e) {
        MTCPClient view(connection.getFd());
        e.setMioUtil(&view);
        long long sent = LEGACY_BROKEN;
        if (!broken)
            sent =
                e.isDirectory() ? sendFolder(e, view) : sendOne(&e, &e, 0, e.getFileSize(), view);
        if (sent == LEGACY_BROKEN) {
            broken = true;
            e.setOutcome(Outcome::Kind::ConnectionLost);
        }
        const bool ok = sent >= 0 && sent == e.getFileSize();
        if (!ok && sent >= 0)
            e.setOutcome(Outcome::Kind::Unreadable,
                         QStringLiteral("%1 of %2 bytes were read").arg(sent).arg(e.getFileSize()));
        finished(e, ok);
        if (ok) {
            ChatNotice notice = fileNotice(e, target, false);
            notice.filePath = e.getPath();
            notice.messageType = e.isDirectory() ? 2 : noticeKind(e.getFileName());
            notice.isFile = !e.isDirectory();
            events.sendWebSocketMessage(notice);
        }
        if (!broken) {
            try {
                broken = view.read() < 0; // the receiver's FILE_DONE
            } catch (const LException& x) {
                // This entry has ended; the ones after it end as the connection lost.
                qCInfo(lcLegacy).noquote()
                    << "transfer to" << target.getDevIp() << "broke after"
                    << TransferLog::quoted(e.getFileName()) << ":" << x.what();
                broken = true;
            }
        }
        e.setMioUtil(nullptr);
    }

    // The transfer's one scrambling flag picks the form for every file.
    long long sendOne(LFile* entry, LFile* source, long long start, long long total,
                      MTCPClient& view) {
        return scramble ? baseSendEnc(events, entry, source, start, total, enc, view)
                        : baseSend(events, entry, source, start, total, enc, view);
    }

    long long sendFolder(LFile& folder, MTCPClient& view) {
        long long sent = 0;
        for (LFile& f : folder.getFileList()) {
            enc.reset();
            LegacyWire::writeFolderFileRecord(
                enc, f.getFileSize(),
                LegacyWire::relativePathInFolder(folder.getPath(), f.getPath()));
            try {
                if (!sendAll(view, enc.getData(), enc.getDataLen()))
                    return LEGACY_BROKEN;
            } catch (const LException& x) {
                folder.setOutcome(Outcome::Kind::ConnectionLost, QString::fromUtf8(x.what()));
                return LEGACY_BROKEN;
            }
            f.setUuid(folder.getUuid());
            const long long r = sendOne(&folder, &f, sent, folder.getFileSize(), view);
            // A file that ended with CHUNK_END_FAIL makes the receiver leave the folder, so the
            // sender leaves it too: the next thing on the wire is the receiver's FILE_DONE.
            if (r < 0)
                return r;
            sent += r;
        }
        return sent;
    }

    PeerEvents& events;
    const Config& settings;
    const Device& target;
    TCPClient& connection;
    std::vector<signed char> buffer;
    DataEnc enc;
    // Read once: the offer promised it, whatever the setting becomes meanwhile.
    const bool scramble;
    bool broken = false;
};

// What became of one received file: `file` is set when it was created.
struct Stored {
    long long result = LEGACY_BROKEN;
    std::optional<ReceiveFolder::NewFile> file;
    bool written() const { return file.has_value(); }
    QString path() const { return file ? file->path : QString(); }
    void remove() {
        if (file)
            file->remove();
    }
    // A whole file takes its final name; one that cannot fails `e`.
    bool commit(const LFile& e) {
        if (file->commit())
            return true;
        e.setOutcome(Outcome::notCreated(file->wanted.text, errno));
        return false;
    }
};

long long receiveFileChunks(WindowEvents& events, const LFile* entry, IOInter& out, DataDec& dec,
                            long long start, MTCPClient& view, bool unscramble);

class LegacyReceiver {
public:
    LegacyReceiver(const LegacyParts& parts, const Device& sender, bool unscramble,
                   TCPClient& connection)
        : events(parts.events), sender(sender), connection(connection), buffer(legacyBufferSize),
          dec(buffer.data(), legacyBufferSize), root(QDir::cleanPath(parts.settings.filePath)),
          folder(ReceiveFolder::Dir::open(root)), unscramble(unscramble) {}

    void run(std::vector<HeldEntry> entries) {
        // A sender that takes no acknowledgement would hold this thread at the next one.
        connection.setStallBound(StreamProtocol::SEND_STALL_MS);
        broken = !sendReply(connection, CMD_FILE_ACCEPT);
        std::vector<LFile*> raw;
        for (const HeldEntry& e : entries)
            raw.push_back(e.get());
        TransferLog::started(TransferLog::Side::Receiving, sender.getDevIp(), "legacy", raw);
        for (HeldEntry& e : entries) {
            receive(*e);
            e.reset();
        }
    }

private:
    void finished(const LFile& e, bool ok, const QString& path) {
        showFinished(events, TransferLog::Side::Receiving, sender.getDevIp(), e, ok, path);
    }

    void receive(LFile& e) {
        if (broken) {
            e.setOutcome(Outcome::Kind::ConnectionLost);
            finished(e, false, QString());
            return;
        }
        MTCPClient view(connection.getFd());
        e.setMioUtil(&view);
        if (e.isDirectory())
            receiveFolder(e, view);
        else
            receiveFile(e, view);
        if (!broken) {
            try {
                broken = !sendByte(view, FILE_DONE);
            } catch (const LException& x) {
                // This entry has ended; the ones after it end as the connection lost.
                qCInfo(lcLegacy).noquote()
                    << "transfer from" << sender.getDevIp() << "broke after"
                    << TransferLog::quoted(e.getFileName()) << ":" << x.what();
                broken = true;
            }
        }
        e.setMioUtil(nullptr);
    }

    void receiveFile(LFile& e, MTCPClient& view) {
        Stored s = store(e, e.getFileName(), 0, view);
        const bool ok = s.written() && s.result == e.getFileSize() && s.commit(e);
        if (!ok)
            s.remove();
        finished(e, ok, s.path());
        // A phone numbers its pictures; a received one is not offered again.
        if (ok && e.getMediaId() >= 0)
            MediaIdPathDBUtil().addMediaIdPath(e.getMediaId(), e.getFileName(), e.getPath(),
                                               QDateTime(), true);
        if (ok) {
            ChatNotice notice = fileNotice(e, sender, true);
            notice.filePath = s.path();
            notice.messageType = noticeKind(e.getFileName());
            notice.isFile = true;
            events.sendWebSocketMessage(notice);
        }
    }

    void receiveFolder(LFile& e, MTCPClient& view) {
        long long total = 0;
        bool intact = true;
        for (int i = 0; i < e.getSubFileCount() && !broken; ++i) {
            const int length = readRecord(view, buffer);
            if (length < 0) {
                broken = true;
                e.setOutcome(Outcome::Kind::ConnectionLost);
                break;
            }
            DataDec record(buffer.data(), RECORD_HEADER_SIZE + length);
            const long long size = record.getLong();
            const QString relative = QString::fromStdString(record.getWholeString());
            // Stored below the receive folder by its relative path: a folder of that name is
            // filled in, each file that clashes getting a free name.
            Stored s = store(e, withoutLeadingSlash(relative), total, view);
            if (s.result < 0) {
                s.remove();
                intact = false;
                break; // CHUNK_END_FAIL: the sender leaves the folder as well
            }
            // A file that came whole but could not all be written (a full disk) is not kept.
            if (s.written() && s.result != size) {
                s.remove();
                intact = false;
            } else if (s.written() && !s.commit(e)) {
                intact = false;
            }
            intact = intact && s.written();
            if (s.written())
                total += s.result;
        }
        const QString path = root + QLatin1Char('/') + e.getFileName();
        const bool ok = intact && !broken && total == e.getFileSize();
        finished(e, ok, path);
        if (ok)
            events.sendWebSocketMessage(fileNotice(e, sender, true));
    }

    // Receives one file at `name` below the receive folder, under a free name; a name that may
    // not be written (it leaves the receive folder or passes through a link) or a file that
    // cannot be created still takes the data off the wire and acknowledges them, so the
    // sender stays in step.
    Stored store(const LFile& e, const QString& name, long long start, MTCPClient& view) {
        Stored s;
        std::unique_ptr<IOUtils> out;
        if (folder && e.notCancelled()) {
            s.file = folder->createFile(name);
            if (!s.file)
                e.setOutcome(Outcome::notCreated(name));
        } else if (!folder) {
            e.setOutcome(Outcome::Kind::FolderUnavailable, root);
        }
        if (s.file)
            out = std::make_unique<IOUtils>(s.file->file.release(), s.file->path,
                                            QIODevice::WriteOnly);
        if (out && !out->isOpen()) {
            e.setOutcome(Outcome::notCreated(name));
            s.remove();
            s.file.reset();
        }
        try {
            if (out && out->isOpen()) {
                // Every write asks the room first: one that would take the reserve fails as a
                // full disk, and so does a file whose size was a lie.
                RoomSink sink(*out, ReceiveRoom::global(), s.file->path);
                s.result = receiveFileChunks(events, &e, sink, dec, start, view, unscramble);
                // Whatever the sender says of it afterwards, a cut file is not kept.
                if (sink.failed()) {
                    s.remove();
                    s.file.reset();
                }
            } else {
                s.result = receiveChunks(events, e, nullptr, dec, start, view, false);
            }
        } catch (const LException& x) {
            s.result = LEGACY_BROKEN;
            e.setOutcome(Outcome::Kind::ConnectionLost, QString::fromUtf8(x.what()));
        }
        if (s.result == LEGACY_BROKEN) {
            broken = true;
            e.setOutcome(Outcome::Kind::ConnectionLost);
        }
        return s;
    }

    static QString withoutLeadingSlash(const QString& path) {
        return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    }

    PeerEvents& events;
    const Device& sender;
    TCPClient& connection;
    std::vector<signed char> buffer; // never resized: `dec` points into it
    DataDec dec;
    const QString root;
    const std::optional<ReceiveFolder::Dir> folder;
    const bool unscramble;
    bool broken = false;
};

} // namespace

void legacySend(const LegacyParts& parts, const Device& target, const Device& adapter,
                TCPClient& connection, std::vector<LFile*> files, int count) {
    PeerEvents& events = parts.events;
    count = std::clamp(count, 0, int(files.size()));
    for (std::size_t i = std::size_t(count); i < files.size(); ++i)
        releaseEntryLater(events, files[i]); // not offered
    files.resize(std::size_t(count));
    LegacySender(parts, target, connection).run(adapter, holdEntries(events, files));
}

namespace {
// An offer that is not taken: the reason goes to the log, and the sender, which reads the answer
// after its last entry, reads a refusal when the connection still takes one.
std::nullopt_t refuseOffer(TCPClient& connection, const QString& why, bool answer) {
    qCWarning(lcLegacy).noquote() << "file offer from" << connection.getRemoteIP()
                                  << "refused:" << why;
    if (answer)
        sendReply(connection, CMD_FILE_REFUSE);
    return std::nullopt;
}
} // namespace

std::optional<LegacyOffer> readLegacyOffer(WindowEvents& events, TCPClient& connection,
                                           DataDec& offer, int count, const Device& sender) {
    if (count < 0 || count > legacyMaxOfferEntries)
        return refuseOffer(connection, QString("it announces %1 entries").arg(count), true);
    std::optional<OfferBudget::Claim> claim =
        OfferBudget::global().open(connection.getRemoteIP(), &events);
    if (!claim)
        return refuseOffer(connection, "its address has as many offers being read as it may", true);
    LegacyOffer result;
    result.enc = offer.getBool();
    std::vector<std::unique_ptr<LFile>> entries;
    std::vector<signed char> record;
    for (int i = 0; i < count; ++i) {
        const int length = readRecord(connection, record, LegacyWire::maxEntryRecordLength);
        if (length < 0)
            return refuseOffer(connection, "an entry record broke off or is too long", false);
        DataDec dec(record.data(), RECORD_HEADER_SIZE + length);
        std::unique_ptr<LFile> e = LegacyWire::parseEntryRecord(dec, length);
        if (!e)
            return refuseOffer(connection, "an entry record is malformed", false);
        e->setUuid(Utils::getUUID());
        if (!claim->take(OfferBudget::entryBytes(*e) + qint64(sizeof(void*))))
            return refuseOffer(connection, "the offers being read would hold more than the budget",
                               true);
        entries.push_back(std::move(e));
    }
    claim->endReading();
    result.claim = std::move(*claim);
    // The window hears of the entries only once the whole offer is in, so a broken offer
    // leaves no cards behind.
    for (std::unique_ptr<LFile>& e : entries) {
        showCard(events, *e, sender.getDevName(), true, sender);
        result.files.push_back(e.release());
    }
    return result;
}

void legacyReceive(const LegacyParts& parts, bool accept, const Device& sender, bool enc,
                   const std::vector<LFile*>& files, TCPClient& connection) {
    PeerEvents& events = parts.events;
    std::vector<HeldEntry> entries = holdEntries(events, files);
    // Taken or not, an offer that would leave less than the reserve free is refused before a
    // byte of it comes; its cards say why.
    const DiskReserve::Room room =
        accept ? ReceiveRoom::global().offer(announcedBytes(files)) : DiskReserve::Room{};
    if (accept && !room)
        qCWarning(lcLegacy).noquote()
            << "an offer from" << connection.getRemoteIP() << "is refused:" << room.why;
    else if (!accept)
        qCInfo(lcLegacy).noquote()
            << "an offer from" << connection.getRemoteIP() << "is refused by the user";
    if (accept && room) {
        LegacyReceiver(parts, sender, enc, connection).run(std::move(entries));
    } else {
        sendReply(connection, CMD_FILE_REFUSE);
        for (HeldEntry& e : entries) {
            if (accept)
                e->setOutcome(Outcome::Kind::DiskFull, room.why);
            else
                e->setOutcome(Outcome::Kind::Refused);
            showFinished(events, TransferLog::Side::Receiving, sender.getDevIp(), *e, false,
                         QString());
        }
    }
    connection.close();
}

namespace {
long long sendFileChunks(WindowEvents& events, LFile* entry, LFile* source, long long start,
                         long long total, DataEnc& enc, MTCPClient& view, bool scramble) {
    EntrySource s = openSource(*source);
    long long result = s.supported ? LEGACY_ENDED_FAIL : LEGACY_UNSUPPORTED;
    try {
        if (s.in)
            result = sendChunks(events, *entry, *source, *s.in, start, total, enc, view, scramble);
        if (s.in)
            s.in->close();
        // Whatever stopped the file, the receiver hears of it in an end record, so both sides
        // stay in step even for a source that is missing or ends early.
        const bool complete = result >= 0 && result == source->getFileSize();
        if (!s.in)
            entry->setOutcome(Outcome::Kind::Unreadable, source->getPath());
        else if (result >= 0 && !complete)
            entry->setOutcome(Outcome::Kind::Unreadable,
                              QStringLiteral("%1 ended after %2 of %3 bytes")
                                  .arg(source->getFileName())
                                  .arg(result)
                                  .arg(source->getFileSize()));
        if (result >= 0 && !complete)
            result = LEGACY_ENDED_FAIL;
        if (result != LEGACY_BROKEN &&
            !sendEnd(enc, view, complete ? CHUNK_END_OK : CHUNK_END_FAIL))
            result = LEGACY_BROKEN;
    } catch (const LException& x) {
        result = LEGACY_BROKEN;
        entry->setOutcome(Outcome::Kind::ConnectionLost, QString::fromUtf8(x.what()));
    }
    return result;
}

long long receiveFileChunks(WindowEvents& events, const LFile* entry, IOInter& out, DataDec& dec,
                            long long start, MTCPClient& view, bool unscramble) {
    long long result = LEGACY_BROKEN;
    try {
        result = receiveChunks(events, *entry, &out, dec, start, view, unscramble);
    } catch (const LException& x) {
        result = LEGACY_BROKEN;
        entry->setOutcome(Outcome::Kind::ConnectionLost, QString::fromUtf8(x.what()));
    }
    out.close();
    return result;
}

} // namespace

long long baseSend(WindowEvents& events, LFile* entry, LFile* source, long long start,
                   long long total, DataEnc& enc, MTCPClient& view) {
    return sendFileChunks(events, entry, source, start, total, enc, view, false);
}

long long baseSendEnc(WindowEvents& events, LFile* entry, LFile* source, long long start,
                      long long total, DataEnc& enc, MTCPClient& view) {
    return sendFileChunks(events, entry, source, start, total, enc, view, true);
}

long long baseRecv(WindowEvents& events, const LFile* entry, IOUtils& out, DataDec& dec,
                   long long start, MTCPClient& view) {
    return receiveFileChunks(events, entry, out, dec, start, view, false);
}

long long baseRecvDec(WindowEvents& events, const LFile* entry, IOUtils& out, DataDec& dec,
                      long long start, MTCPClient& view) {
    return receiveFileChunks(events, entry, out, dec, start, view, true);
}

namespace LegacyWire {

void writeEntryRecord(DataEnc& enc, const LFile& entry) {
    enc.putLong(entry.getFileSize());
    enc.putString(entry.getFileName());
    enc.putInt(entry.isDirectory() ? LFile::FILE_TYPE_FOLDER : entry.getFileType());
    enc.putString(std::string());
    if (entry.isDirectory())
        enc.putInt(entry.getSubFileCount());
}

void writeFolderFileRecord(DataEnc& enc, long long size, const QString& relativePath) {
    enc.putLong(size);
    enc.putString(relativePath);
}

std::unique_ptr<LFile> parseEntryRecord(DataDec& record, int length) {
    auto e = std::make_unique<LFile>();
    e->setFileSize(record.getLong());
    // A name no system takes is refused before a text is made of it.
    const std::string name = record.getWholeString();
    if (name.size() > size_t(ReceiveFolder::maxNameBytes))
        return nullptr;
    e->setFileName(QString::fromStdString(name));
    const int type = record.getInt();
    record.getString();
    e->setFileType(type);
    if (type == LFile::FILE_TYPE_FOLDER) {
        e->setIsDirectory(true);
        e->setSubFileCount(record.getInt());
    } else if (type == LFile::FILE_TYPE_MEDIA || type == LFile::FILE_TYPE_MEDIA2) {
        e->setMediaId(record.getLongDefualt(-1));
    }
    // The decoder walks past missing fields, so a cursor beyond the data means a short record.
    if (record.getDataIndex() > length || e->getFileSize() < 0 || e->getSubFileCount() < 0)
        return nullptr;
    return e;
}

QString relativePathInFolder(const QString& folder, const QString& file) {
    const QFileInfo info(QDir::cleanPath(folder));
    const QDir parent(info.absolutePath());
    return QLatin1Char('/') + parent.relativeFilePath(QFileInfo(file).absoluteFilePath());
}

} // namespace LegacyWire
