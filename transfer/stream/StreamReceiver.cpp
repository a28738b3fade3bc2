#include "transfer/stream/StreamReceiver.h"

#include "base/Config.h"
#include "base/Utils.h"
#include "crypto/mUtils.h"
#include "net/ConnectionRegistry.h"
#include "net/TCPClient.h"
#include "transfer/stream/AcceptFiles.h"
#include "transfer/stream/ChatText.h"
#include "transfer/stream/ChunkReader.h"
#include "transfer/stream/CustomDataStream.h"
#include "transfer/stream/EntryRelease.h"
#include "transfer/stream/FileTransfer.h"
#include "transfer/stream/IOUtils.h"
#include "transfer/stream/JsonReader.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/Log.h"
#include "transfer/stream/OfferBudget.h"
#include "transfer/stream/PeerEvents.h"
#include "transfer/stream/PercentSteps.h"
#include "transfer/stream/ReceiveProgressCallback.h"
#include "transfer/stream/ReceiveRoom.h"
#include "transfer/stream/TransferLog.h"
#include "transfer/stream/WindowProgressCallback.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <optional>
#include <stdexcept>

namespace {
using namespace StreamProtocol;

// What reading a header holds, counted against the offer's budget as it is made; a reader
// without a claim (a test's) counts nothing.
void take(OfferBudget::Claim* claim, qint64 bytes) {
    if (claim && !claim->take(bytes))
        throw OfferRefused("the offers being read would hold more than " +
                           std::to_string(OfferBudget::defaultBytes >> 20) + " MiB");
}

[[noreturn]] void refuseLongName() {
    throw OfferRefused("a name longer than " + std::to_string(ReceiveFolder::maxNameBytes) +
                       " bytes");
}

// A name as the system would be handed it, in UTF-8 bytes, checked before it is kept.
QString boundedName(const QString& name) {
    if (name.size() * 3 > ReceiveFolder::maxNameBytes &&
        name.toUtf8().size() > ReceiveFolder::maxNameBytes)
        refuseLongName();
    return name;
}

// QJsonDocument holds a tree of several times the text it reads: up to eight bytes per byte of
// text (a list of short numbers), and some 180 bytes for every array or object that is not
// empty. Taken whole, as the most a text of this length and these brackets can cost, before the
// tree is built.
constexpr qint64 kTreeBytesPerByte = 10, kTreeBytesPerContainer = 256;

qint64 treeBytes(QByteArrayView json) {
    const auto containers =
        std::count_if(json.begin(), json.end(), [](char c) { return c == '{' || c == '['; });
    return kTreeBytesPerByte * json.size() + kTreeBytesPerContainer * qint64(containers);
}

// A list of files whose room is taken from the budget before it grows; the old room is given
// back once the files have moved.
void growFor(std::vector<LFile>& files, OfferBudget::Claim* claim) {
    if (files.size() < files.capacity())
        return;
    const size_t more = std::max<size_t>(files.capacity(), 16);
    take(claim, qint64((files.capacity() + more) * sizeof(LFile)));
    const size_t old = files.capacity();
    files.reserve(files.capacity() + more);
    if (claim)
        claim->giveBack(qint64(old * sizeof(LFile)));
}

long long lengthOf(const QJsonValue& v) {
    return v.toVariant().toLongLong();
}

LFile childFrom(const QJsonObject& o, OfferBudget::Claim* claim) {
    LFile child;
    child.setFileSize(lengthOf(o.value(u"length")));
    child.setFileName(boundedName(o.value(u"name").toString()));
    child.setFileType(o.value(u"fileType").toInt());
    take(claim, OfferBudget::textBytes(child.getFileName()));
    return child;
}

std::unique_ptr<LFile> entryFrom(const QJsonObject& o, OfferBudget::Claim* claim) {
    auto e = std::make_unique<LFile>();
    e->setFileSize(lengthOf(o.value(u"length")));
    e->setFileName(boundedName(o.value(u"name").toString()));
    e->setFileId(o.value(u"fileId").toString());
    take(claim, OfferBudget::entryBytes(*e));
    const bool folder = o.value(u"fileType").toInt() == 6;
    e->setFileType(folder ? LFile::FILE_TYPE_FOLDER : LFile::FILE_TYPE_FILE);
    if (folder) {
        const QJsonArray list = o.value(u"children").toArray();
        std::vector<LFile> children;
        take(claim, qint64(list.size()) * qint64(sizeof(LFile)));
        children.reserve(size_t(list.size()));
        for (const QJsonValue& c : list)
            children.push_back(childFrom(c.toObject(), claim));
        e->setFileList(std::move(children));
    }
    return e;
}

std::vector<LFile*> released(std::vector<std::unique_ptr<LFile>> owned) {
    std::vector<LFile*> entries;
    entries.reserve(owned.size());
    for (std::unique_ptr<LFile>& e : owned)
        entries.push_back(e.release());
    return entries;
}

// The members of an entry or a child that the receiver reads, each allowed once: which of two
// values counts is left to QJsonDocument.
enum Member : unsigned { Length = 1, Name = 2, FileId = 4, FileType = 8, Children = 16, Other = 0 };

Member memberOf(QByteArrayView key) {
    if (key == "length")
        return Length;
    if (key == "name")
        return Name;
    if (key == "fileId")
        return FileId;
    if (key == "fileType")
        return FileType;
    if (key == "children")
        return Children;
    return Other;
}

bool firstTime(Member m, unsigned& seen) {
    if (m == Other)
        return true;
    if (seen & m)
        return false;
    seen |= m;
    return true;
}

// As QJsonValue::toInt() gives it: a number outside int is none.
int intOf(qint64 n) {
    return n >= INT_MIN && n <= INT_MAX ? int(n) : 0;
}

bool readChildren(JsonReader& r, std::vector<LFile>& children, OfferBudget::Claim* claim);

// One member of an entry or a child in the plain form, into `into` (the type into `fileType`,
// the files of a folder into `children`, null for a child); false when it is not in that form.
// The texts are counted against `claim`; a name longer than a system takes refuses the offer.
bool readMember(JsonReader& r, Member m, LFile& into, int& fileType, std::vector<LFile>* children,
                OfferBudget::Claim* claim) {
    switch (m) {
    case Length:
        if (const std::optional<qint64> n = r.integer()) {
            into.setFileSize(*n);
            return true;
        }
        return false;
    case FileType:
        if (const std::optional<qint64> n = r.integer()) {
            fileType = intOf(*n);
            return true;
        }
        return false;
    case Name:
        if (const std::optional<QString> text = r.string(ReceiveFolder::maxNameBytes)) {
            into.setFileName(*text);
            take(claim, OfferBudget::textBytes(*text));
            return true;
        }
        if (r.tooLong())
            refuseLongName();
        return false;
    case FileId:
        if (const std::optional<QString> text = r.string()) {
            into.setFileId(*text);
            take(claim, OfferBudget::textBytes(*text));
            return true;
        }
        return false;
    case Children:
        return children ? readChildren(r, *children, claim) : r.skip();
    case Other:
        break;
    }
    return r.skip();
}

bool readChild(JsonReader& r, LFile& child, OfferBudget::Claim* claim) {
    int type = 0; // a child without one gets 0, as toInt() of a missing value
    unsigned seen = 0;
    QByteArrayView key;
    if (!r.enterObject())
        return false;
    while (r.nextKey(key)) {
        Member m = memberOf(key);
        if (m == FileId || m == Children)
            m = Other; // not read for a child
        if (!firstTime(m, seen) || !readMember(r, m, child, type, nullptr, claim))
            return false;
    }
    child.setFileType(type);
    return !r.failed();
}

// A folder's files are most of a header: counted first, on a copy of the reader that reads
// past them, so that the list is made once at its size. Growing it would copy it and, for a
// moment, hold it twice.
size_t elementsAhead(JsonReader r) {
    size_t n = 0;
    while (r.nextElement() && r.skip())
        ++n;
    return n;
}

bool readChildren(JsonReader& r, std::vector<LFile>& children, OfferBudget::Claim* claim) {
    if (!r.enterArray())
        return false;
    const size_t room = elementsAhead(r);
    take(claim, qint64(room * sizeof(LFile)));
    children.reserve(room);
    while (r.nextElement()) {
        growFor(children, claim);
        if (!readChild(r, children.emplace_back(), claim))
            return false;
    }
    return !r.failed();
}

std::unique_ptr<LFile> plainEntry(JsonReader& r, OfferBudget::Claim* claim) {
    auto e = std::make_unique<LFile>();
    take(claim, OfferBudget::entryBytes(*e));
    std::vector<LFile> children;
    int fileType = 0;
    unsigned seen = 0;
    QByteArrayView key;
    if (!r.enterObject())
        return nullptr;
    while (r.nextKey(key)) {
        const Member m = memberOf(key);
        if (!firstTime(m, seen) || !readMember(r, m, *e, fileType, &children, claim))
            return nullptr;
    }
    if (r.failed())
        return nullptr;
    const bool folder = fileType == 6;
    e->setFileType(folder ? LFile::FILE_TYPE_FOLDER : LFile::FILE_TYPE_FILE);
    if (folder) // "children" of anything else are not read
        e->setFileList(std::move(children));
    return e;
}

std::unique_ptr<IOInter> openFile(ReceiveFolder::NewFile& file) {
    return std::make_unique<IOUtils>(file.file.release(), file.path, QIODevice::WriteOnly);
}

std::optional<ReceiveFolder::Dir> openReceiveFolder(const Config& settings) {
    return ReceiveFolder::Dir::open(settings.filePath);
}

// The entry fails for `why`, and the sender learns of it at once through the entry's cancel,
// which is all a sender reads from the receiver: it stops sending bytes that would be dropped
// and ends its own card as failed. A sender that takes no cancel within the stall bound ends
// the transfer: its header may announce a million entries that each fail at once.
void failAndTellSender(LFile* entry, const Outcome& why) {
    entry->setOutcome(why);
    if (!entry->cancelFileTransfer())
        throw std::runtime_error("the sender takes no cancel");
}

// A new file for `name` in `folder`; when none can be made, `entry` fails and the sender is told.
std::optional<ReceiveFolder::NewFile> targetFor(const std::optional<ReceiveFolder::Dir>& folder,
                                                const QString& name, bool makeFolders,
                                                LFile* entry) {
    if (!folder) {
        failAndTellSender(entry, Outcome::of(Outcome::Kind::FolderUnavailable, config.filePath));
        return std::nullopt;
    }
    std::optional<ReceiveFolder::NewFile> made = folder->createFile(name, makeFolders);
    if (!made)
        failAndTellSender(entry, Outcome::notCreated(name));
    return made;
}
// A received file's end: a whole one takes its final name, anything else leaves no part. A
// part that cannot be renamed fails `entry`; the sender sent all of it already.
bool settle(std::optional<ReceiveFolder::NewFile>& target, bool whole, LFile* entry) {
    if (!target)
        return false;
    if (!whole) {
        target->remove();
        return false;
    }
    if (target->commit())
        return true;
    entry->setOutcome(Outcome::notCreated(target->wanted.text, errno));
    return false;
}
// Refuses a transfer that the disk cannot take above its reserve; the window shows its entries
// as cards that say so.
void refuseForRoom(ProgressCallback& callback, FileTransfer* transfer, CustomDataStream* stream,
                   const QString& why) {
    qCWarning(lcTransfer).noquote()
        << "a transfer from" << stream->getClient()->getRemoteIP() << "is refused:" << why;
    stream->writeInt(STREAM_REFUSED);
    endUnstarted(callback, transfer, Outcome::of(Outcome::Kind::DiskFull, why));
}
} // namespace

StreamReceiver::StreamReceiver(PeerEvents& events, const Config& settings, ClipboardGate gate)
    : events(events), settings(settings), clipboardGate(std::move(gate)),
      callback(std::make_unique<ReceiveProgressCallback>(events)), openSink(openFile) {}
StreamReceiver::~StreamReceiver() = default;

bool StreamReceiver::withinBounds(QByteArrayView json) {
    // The object around "files" comes on top of the entries.
    return std::count(json.begin(), json.end(), '{') <= qsizetype(MAX_ANNOUNCED_FILES) + 1;
}

std::vector<LFile*> StreamReceiver::entriesFromHeader(const QByteArray& json,
                                                      OfferBudget::Claim* claim) {
    if (std::optional<std::vector<LFile*>> entries = entriesFromPlainHeader(json, claim))
        return std::move(*entries);
    return entriesFromHeaderTree(json, claim);
}

std::optional<std::vector<LFile*>>
StreamReceiver::entriesFromPlainHeader(QByteArrayView json, OfferBudget::Claim* claim) {
    // What a header outside the plain form made before it was found to be is freed: its count
    // goes back.
    const qint64 before = claim ? claim->held() : 0;
    const auto giveBack = [&] {
        if (claim)
            claim->giveBack(claim->held() - before);
        return std::nullopt;
    };
    JsonReader r(json);
    std::vector<std::unique_ptr<LFile>> entries;
    bool seenFiles = false;
    QByteArrayView key;
    if (!r.enterObject())
        return giveBack();
    while (r.nextKey(key)) {
        if (key != "files") {
            if (!r.skip())
                return giveBack();
            continue;
        }
        if (seenFiles || !r.enterArray())
            return giveBack();
        seenFiles = true;
        while (r.nextElement()) {
            std::unique_ptr<LFile> e = plainEntry(r, claim);
            if (!e)
                return giveBack();
            entries.push_back(std::move(e));
        }
    }
    if (!r.atEnd())
        return giveBack();
    return released(std::move(entries));
}

std::vector<LFile*> StreamReceiver::entriesFromHeaderTree(const QByteArray& json,
                                                          OfferBudget::Claim* claim) {
    std::vector<std::unique_ptr<LFile>> entries;
    const qint64 tree = treeBytes(json);
    take(claim, tree);
    {
        const QJsonArray files = QJsonDocument::fromJson(json).object().value(u"files").toArray();
        entries.reserve(size_t(files.size()));
        for (const QJsonValue& v : files)
            entries.push_back(entryFrom(v.toObject(), claim));
    }
    if (claim)
        claim->giveBack(tree);
    return released(std::move(entries));
}

void StreamReceiver::serve(const Device& peer, std::unique_ptr<TCPClient> connection) {
    CustomDataStream stream(connection.get());
    try {
        const int command = stream.readInt();
        if (command == STREAM_TEXT)
            handleMessage(peer, &stream);
        else if (command == STREAM_MEDIA_SYNC)
            handleMediaSync(peer, &stream);
        else if (command == STREAM_TRANSFER)
            handleFileTransfer(peer, std::move(connection), &stream);
    } catch (const std::exception& e) {
        // The connection ends here: an offer that broke off before its entries were read has
        // no cards, and a started transfer ended each of its own.
        qCInfo(lcTransfer).noquote()
            << "stream connection from" << peer.getDevIp() << "ended:" << e.what();
    }
    if (connection)
        connection->close();
}

void StreamReceiver::handleMessage(const Device& peer, CustomDataStream* stream) {
    const bool clip = stream->readBoolean();
    std::string encrypted;
    try {
        // Bounded at the read: a longer text is refused before any of it is read.
        encrypted = stream->readString(ChatText::maxCipherChars);
    } catch (const std::length_error& e) {
        qCWarning(lcTransfer).noquote()
            << "refused a chat text from" << peer.getDevName() << "at" << peer.getDevIp()
            << "because its encrypted form announces more than" << ChatText::maxCipherChars
            << "bytes:" << e.what();
        stream->close();
        return;
    }
    deliverChatText({events, settings, clipboardGate}, peer, QString::fromStdString(encrypted),
                    clip);
    stream->close();
}

void StreamReceiver::handleMediaSync(const Device&, CustomDataStream* stream) {
    stream->close();
}

namespace {
// Refused where the sender reads its answer; the reason goes to the log, and the connection
// ends.
[[noreturn]] void refuseOffer(CustomDataStream* stream, const QString& from, const char* why) {
    qCWarning(lcTransfer).noquote() << "transfer offer from" << from << "refused:" << why;
    try {
        stream->writeInt(STREAM_REFUSED);
    } catch (const std::exception& e) {
        qCInfo(lcTransfer).noquote() << "the refusal did not reach" << from << e.what();
    }
    throw std::runtime_error(why);
}

// The header's bytes, each step taken from the offer's budget before it is read, so a length
// with nothing behind it holds nothing; the room reserved at once is address space until the
// bytes arrive.
std::string readHeader(CustomDataStream& stream, OfferBudget::Claim& claim) {
    const int n = stream.readInt();
    if (n == 0 || n == -1)
        return {};
    if (n < 0 || n > CustomDataStream::maxStringBytes)
        throw OfferRefused("a header of " + std::to_string(n) + " bytes");
    constexpr int kStep = 1 << 20;
    std::string header;
    header.reserve(size_t(n));
    while (int(header.size()) < n) {
        const int step = std::min(n - int(header.size()), kStep);
        take(&claim, step);
        const size_t done = header.size();
        header.resize(done + size_t(step));
        stream.readFully(header.data() + done, step);
    }
    return header;
}

// The announced entries, read where the header arrived (a large folder's is megabytes); the
// header's own bytes go back to the budget once it is read.
std::vector<LFile*> readEntries(CustomDataStream& stream, OfferBudget::Claim& claim) {
    const std::string header = readHeader(stream, claim);
    if (!StreamReceiver::withinBounds(header))
        throw OfferRefused("a header announcing more than " + std::to_string(MAX_ANNOUNCED_FILES) +
                           " files");
    std::vector<LFile*> entries = StreamReceiver::entriesFromHeader(
        QByteArray::fromRawData(header.data(), qsizetype(header.size())), &claim);
    claim.giveBack(qint64(header.size()));
    return entries;
}
} // namespace

void StreamReceiver::handleFileTransfer(const Device& peer, std::unique_ptr<TCPClient> connection,
                                        CustomDataStream* stream) {
    // What the entries hold stays counted while they are received here; handed to the window,
    // they leave the count.
    const QString from = connection->getRemoteIP();
    std::optional<OfferBudget::Claim> claim = OfferBudget::global().open(from, &events);
    if (!claim)
        refuseOffer(stream, from, "its address has as many offers being read as it may");
    const bool scrambled = stream->readBoolean();
    auto transfer = std::make_unique<FileTransfer>();
    transfer->fromDevice = peer;
    try {
        transfer->files = readEntries(*stream, *claim);
    } catch (const OfferRefused& e) {
        refuseOffer(stream, from, e.what());
    }
    claim->endReading();
    if (acceptsUnasked(settings, from, transfer->files)) {
        startReceiveFile(transfer.get(), transfer->files, stream, scrambled, true);
        return;
    }
    auto request = fileRequest(peer, scrambled, transfer->files, std::move(connection));
    request->stream = std::make_unique<CustomDataStream>(request->client.get());
    request->transfer = std::move(transfer);
    if (auto refused = askUser(events, std::move(request)))
        startReceiveFile(refused->transfer.get(), refused->files, refused->stream.get(), scrambled,
                         false);
}

void StreamReceiver::startReceiveFile(FileTransfer* transfer, std::vector<LFile*> entries,
                                      CustomDataStream* stream, unsigned char scrambled,
                                      unsigned char accepted) {
    const std::vector<HeldEntry> held = holdEntries(events, entries);
    size_t next = 0;
    bool started = false;
    QString broke;
    std::optional<ChunkReader> ahead;
    try {
        // Taken or not, an offer that would leave less than the reserve free is refused before
        // a byte of it comes; its cards say why.
        const DiskReserve::Room room =
            accepted ? ReceiveRoom::global().offer(announcedBytes(entries)) : DiskReserve::Room{};
        if (accepted && !room) {
            refuseForRoom(*callback, transfer, stream, room.why);
            next = held.size();
        } else if (!accepted) {
            qCInfo(lcTransfer).noquote() << "transfer offer from" << transfer->fromDevice.getDevIp()
                                         << "refused by the user";
            stream->writeInt(STREAM_REFUSED);
            endUnstarted(*callback, transfer, Outcome::of(Outcome::Kind::Refused));
            next = held.size();
        } else {
            // Cancels go back while the entries come: a sender that reads none of them must not
            // hold this thread.
            stream->getClient()->setStallBound(stallBoundMs);
            stream->writeInt(STREAM_ACCEPTED);
            // From here on the peer only sends chunks: read them in large pieces.
            ahead.emplace(stream->getClient());
            stream->setReadAhead(&*ahead);
            // Every entry can be cancelled from now on, also one whose turn has not come: its id
            // reaches the sender at once, which then skips it.
            for (const HeldEntry& e : held)
                e->setCustomDataStream(stream);
            TransferLog::started(TransferLog::Side::Receiving, transfer->fromDevice.getDevIp(),
                                 "stream", entries);
            callback->onStart(transfer);
            started = true;
            for (; next < held.size() && !ConnectionRegistry::global().isClosing(); ++next) {
                LFile* e = held[next].get();
                if (e->getFileType() == LFile::FILE_TYPE_FOLDER)
                    handleFolder(stream, transfer, e, scrambled);
                else
                    handleFile(stream, transfer, e, scrambled);
            }
        }
    } catch (const std::exception& e) {
        // The entries left end below with what broke.
        broke = QString::fromUtf8(e.what());
        if (!started) // no card was shown, so the log alone tells it
            qCInfo(lcTransfer).noquote() << "transfer from" << transfer->fromDevice.getDevIp()
                                         << "ended before it started:" << broke;
    }
    if (started && next < held.size() && broke.isEmpty())
        broke = QStringLiteral("the program is quitting");
    // A broken connection ends every card the window was shown, so none waits forever and
    // none keeps a pointer to an entry that is freed.
    for (size_t i = next; i < held.size(); ++i)
        if (started) {
            held[i]->setOutcome(Outcome::Kind::ConnectionLost, broke);
            callback->onFinish(transfer, held[i].get(), false);
        }
    // Before the stream goes: a cancel still being written is waited for.
    for (const HeldEntry& e : held)
        e->setCustomDataStream(nullptr);
    transfer->files.clear();
    stream->setReadAhead(nullptr);
    stream->close();
}

void StreamReceiver::handleFile(CustomDataStream* stream, FileTransfer* transfer, LFile* entry,
                                unsigned char scrambled) {
    const long long size = entry->getFileSize();
    // Nothing is made for an entry cancelled here before its turn, nor for a size no file has;
    // its bytes, if any come, are read and dropped.
    std::optional<ReceiveFolder::NewFile> target;
    if (entry->notCancelled() && size >= 0)
        target = targetFor(openReceiveFolder(settings), entry->getFileName(), false, entry);
    else if (size < 0)
        entry->setOutcome(Outcome::Kind::CannotCreate, QStringLiteral("a negative size"));
    long long result = 0;
    if (size > 0)
        result = receivePart(transfer, stream, 0, size, entry, entry, target ? &*target : nullptr,
                             scrambled);
    const bool ok = settle(target, result == size, entry);
    entry->setPath(target ? target->path : QString());
    callback->onFinish(transfer, entry, ok);
}

void StreamReceiver::handleFolder(CustomDataStream* stream, FileTransfer* transfer, LFile* folder,
                                  unsigned char scrambled) {
    const long long total = folder->getFileSize();
    const std::vector<LFile>& children = folder->getFileList();
    // The folder is made with a free name of its own when its first child arrives; a folder
    // without children leaves nothing on disk.
    const std::optional<ReceiveFolder::Dir> base =
        folder->notCancelled() ? openReceiveFolder(settings) : std::nullopt;
    std::optional<ReceiveFolder::Dir> root;
    bool rootFailed = !base;
    if (rootFailed && folder->notCancelled())
        failAndTellSender(folder, Outcome::of(Outcome::Kind::FolderUnavailable, settings.filePath));
    long long done = 0;
    bool ok = !rootFailed;
    for (const LFile& child : children) {
        // A folder of many empty files needs no connection: it must notice a quit by itself.
        if (ConnectionRegistry::global().isClosing()) {
            folder->setOutcome(Outcome::Kind::ConnectionLost,
                               QStringLiteral("the program is quitting"));
            ok = false;
            break;
        }
        if (!root && !rootFailed) {
            root = base->createFolder(folder->getFileName());
            rootFailed = !root;
            if (rootFailed)
                failAndTellSender(folder, Outcome::notCreated(folder->getFileName()));
        }
        std::optional<ReceiveFolder::NewFile> target;
        if (root && folder->notCancelled())
            target = targetFor(root, child.getFileName(), true, folder);
        ok = ok && target; // a child that may not be written fails its folder
        if (child.getFileSize() <= 0) {
            ok = settle(target, true, folder) && ok; // created empty, or not at all
            continue;
        }
        const long long r = receivePart(transfer, stream, done, total, folder, &child,
                                        target ? &*target : nullptr, scrambled);
        if (r == -1)
            break; // the sender stopped the folder
        ok = settle(target, r == child.getFileSize(), folder) && ok;
        done += child.getFileSize();
    }
    folder->setPath(root ? root->path() : QString());
    callback->onFinish(transfer, folder, ok && !rootFailed && done == total);
}

long long StreamReceiver::recvStreamToFile(FileTransfer* transfer, CustomDataStream* stream,
                                           long long done, long long total, LFile* entry,
                                           const LFile* part, ReceiveFolder::NewFile* target) {
    return receiveChunks(transfer, stream, done, total, entry, part, target, false);
}

long long StreamReceiver::recvStreamToFileDec(FileTransfer* transfer, CustomDataStream* stream,
                                              long long done, long long total, LFile* entry,
                                              const LFile* part, ReceiveFolder::NewFile* target) {
    return receiveChunks(transfer, stream, done, total, entry, part, target, true);
}

// The transfer's one scrambling flag picks the form for every part.
long long StreamReceiver::receivePart(FileTransfer* transfer, CustomDataStream* stream,
                                      long long done, long long total, LFile* entry,
                                      const LFile* part, ReceiveFolder::NewFile* target,
                                      bool unscramble) {
    return unscramble ? recvStreamToFileDec(transfer, stream, done, total, entry, part, target)
                      : recvStreamToFile(transfer, stream, done, total, entry, part, target);
}

long long StreamReceiver::receiveChunks(FileTransfer* transfer, CustomDataStream* stream,
                                        long long done, long long total, LFile* entry,
                                        const LFile* part, ReceiveFolder::NewFile* target,
                                        bool unscramble) {
    std::unique_ptr<IOInter> file;
    if (target)
        file = openSink(*target);
    // Every write asks the room first: one that would take the reserve fails as a full disk.
    std::optional<RoomSink> out;
    if (file)
        out.emplace(*file, ReceiveRoom::global(), target->path);
    bool writable = out.has_value();
    bool writeFailed = false;
    // Not zero-filled: a folder of many small files would otherwise clear 1 MiB per file.
    const auto buffer = std::make_unique_for_overwrite<signed char[]>(chunkSize);
    long long remaining = part->getFileSize(), receivedHere = 0;
    PercentSteps progress(done, total);
    try {
        while (remaining > 0) {
            const int c = stream->readInt();
            if (c < 1) {
                if (entry->notCancelled()) // not stopped from here
                    entry->setOutcome(Outcome::Kind::SenderStopped);
                break;
            }
            if (c > chunkSize)
                throw std::runtime_error("chunk larger than the protocol allows");
            stream->readFully(buffer.get(), c);
            if (unscramble)
                mUtils::decData(buffer.get(), c, 0, receivedHere);
            // A write that fails (disk full) keeps reading, so the next entry stays in step,
            // and tells the sender, so that it stops sending what can no longer be kept.
            errno = 0;
            if (writable && out->write(reinterpret_cast<const char*>(buffer.get()), c) != c) {
                writable = false;
                writeFailed = true;
                failAndTellSender(entry, Outcome::notWritten());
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
        if (target)
            target->remove();
        throw;
    }
    if (out) {
        out->close();
        // A write that failed (the disk is full) leaves no half file taking the space, and a
        // file the sender stopped short leaves none under a name that looks whole.
        if (writeFailed || receivedHere != part->getFileSize())
            target->remove();
        else if (!target->isInPlace()) {
            writable = false; // its folder was deleted, or the file moved, while it came
            failAndTellSender(entry, Outcome::of(Outcome::Kind::MovedAway, target->path));
        }
    }
    if (receivedHere != part->getFileSize())
        return -1;
    return writable ? receivedHere : droppedPart;
}
