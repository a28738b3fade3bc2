/*
 * Receives messages and files from a peer over one connection. handleVersion1 reads the command
 * and passes control on; for a transfer, the header becomes a list of heap entries, and
 * startReceiveFile answers the peer and reads them in header order, at once or after the window
 * was asked. Between files the stream carries only chunk sizes and bytes, so each part has to be
 * consumed to its end, even when nothing can be written. Connection failures travel as exceptions
 * to startReceiveFile, which ends and releases the entries that are left.
 */
#include "transfer/FileServer.h"

#include "app/Config.h"
#include "core/AcceptFiles.h"
#include "crypto/mUtils.h"
#include "net/TCPClient.h"
#include "net/Utils.h"
#include "transfer/ChunkReader.h"
#include "transfer/CustomDataStream.h"
#include "transfer/EntryRelease.h"
#include "transfer/FileProgressCallback.h"
#include "transfer/FileTransfer.h"
#include "transfer/IOUtils.h"
#include "transfer/JsonReader.h"
#include "transfer/LFile.h"
#include "ui/CorvaneWindow.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <climits>
#include <exception>
#include <optional>
#include <stdexcept>

namespace {
constexpr int cmdTransfer = 1101, cmdAccepted = 1102, cmdRefused = 1103, cmdText = 1105,
              cmdMediaSync = 1106;

// Goes through QVariant because toInt() yields 0 for a number outside int: a length of 5000000000
// arrives intact here. A missing or non-numeric value gives 0.
long long lengthOf(const QJsonValue& v) {
    return v.toVariant().toLongLong();
}

LFile childFrom(const QJsonObject& o) {
    LFile child;
    child.setFileSize(lengthOf(o.value(u"length")));
    child.setFileName(o.value(u"name").toString());
    child.setFileType(o.value(u"fileType").toInt());
    return child;
}

// The tree counterpart of plainEntry; the two must agree, since either may read a header. Type 6
// on the wire becomes FILE_TYPE_FOLDER, everything else, a missing type included, FILE_TYPE_FILE.
// Children keep their wire number.
std::unique_ptr<LFile> entryFrom(const QJsonObject& o) {
    auto e = std::make_unique<LFile>();
    e->setFileSize(lengthOf(o.value(u"length")));
    e->setFileName(o.value(u"name").toString());
    e->setFileId(o.value(u"fileId").toString());
    const bool folder = o.value(u"fileType").toInt() == 6;
    e->setFileType(folder ? LFile::FILE_TYPE_FOLDER : LFile::FILE_TYPE_FILE);
    if (folder) {
        const QJsonArray list = o.value(u"children").toArray();
        std::vector<LFile> children;
        children.reserve(size_t(list.size()));
        for (const QJsonValue& c : list)
            children.push_back(childFrom(c.toObject()));
        e->setFileList(std::move(children));
    }
    return e;
}

// Gives up ownership only once a whole header has been read. The room is reserved first, so no
// push_back can throw after a release() and leak the entry.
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

// Each member is one bit of `seen`: Length, then Name make it 1, then 3, and a second Length finds
// 3 & 1 set and returns false. Other is not recorded, so unknown keys may repeat.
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

// Declared ahead because readMember and readChildren call each other. The recursion stops at one
// level: readChild passes null for the list and turns Children into Other.
bool readChildren(JsonReader& r, std::vector<LFile>& children);

// One member of an entry or a child in the plain form, into `into` (the type into `fileType`,
// the files of a folder into `children`, null for a child); false when it is not in that form.
bool readMember(JsonReader& r, Member m, LFile& into, int& fileType, std::vector<LFile>* children) {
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
        if (const std::optional<QString> text = r.string()) {
            into.setFileName(*text);
            return true;
        }
        return false;
    case FileId:
        if (const std::optional<QString> text = r.string()) {
            into.setFileId(*text);
            return true;
        }
        return false;
    case Children:
        return children ? readChildren(r, *children) : r.skip();
    case Other:
        break;
    }
    return r.skip();
}

bool readChild(JsonReader& r, LFile& child) {
    int type = 0; // a child without one gets 0, as toInt() of a missing value
    unsigned seen = 0;
    QByteArrayView key;
    if (!r.enterObject())
        return false;
    while (r.nextKey(key)) {
        Member m = memberOf(key);
        if (m == FileId || m == Children)
            m = Other; // not read for a child
        if (!firstTime(m, seen) || !readMember(r, m, child, type, nullptr))
            return false;
    }
    child.setFileType(type);
    return !r.failed();
}

// A folder's files are most of a header. Room for as many as the rest of it holds in the
// indented form (about a hundred bytes each), so that a large list is not copied as it grows;
// room never used is never touched.
constexpr qsizetype kChildBytes = 96, kMostChildrenAtOnce = 1 << 16;

bool readChildren(JsonReader& r, std::vector<LFile>& children) {
    if (!r.enterArray())
        return false;
    // With 9600 bytes left this reserves 100 children; the cap of 65536 limits what is set aside
    // up front, and a longer list simply grows.
    children.reserve(size_t(qMin(r.remaining() / kChildBytes, kMostChildrenAtOnce)));
    while (r.nextElement())
        if (!readChild(r, children.emplace_back()))
            return false;
    return !r.failed();
}

std::unique_ptr<LFile> plainEntry(JsonReader& r) {
    auto e = std::make_unique<LFile>();
    // Collected on the side, because members come in whatever order the sender wrote them and
    // "children" may precede "fileType".
    std::vector<LFile> children;
    int fileType = 0;
    unsigned seen = 0;
    QByteArrayView key;
    if (!r.enterObject())
        return nullptr;
    while (r.nextKey(key)) {
        const Member m = memberOf(key);
        if (!firstTime(m, seen) || !readMember(r, m, *e, fileType, &children))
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

QString receiveFolder() {
    return mUtils::createMultipleFolders(QDir::cleanPath(config.filePath));
}

void createEmpty(const QString& path) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}
} // namespace

FileServer::FileServer() : callback(std::make_unique<FileProgressCallback>()) {}
FileServer::~FileServer() = default;

// The plain reader goes first and builds no JSON tree. Its nullopt means the form was not the
// expected one, so the header is read again from the start; an empty list is a valid answer and is
// not retried.
std::vector<LFile*> FileServer::entriesFromHeader(const QByteArray& json) {
    if (std::optional<std::vector<LFile*>> entries = entriesFromPlainHeader(json))
        return std::move(*entries);
    return entriesFromHeaderTree(json);
}

std::optional<std::vector<LFile*>> FileServer::entriesFromPlainHeader(QByteArrayView json) {
    JsonReader r(json);
    // Owned here until the end, so each early return frees the entries read so far.
    std::vector<std::unique_ptr<LFile>> entries;
    bool seenFiles = false;
    QByteArrayView key;
    if (!r.enterObject())
        return std::nullopt;
    while (r.nextKey(key)) {
        if (key != "files") {
            if (!r.skip())
                return std::nullopt;
            continue;
        }
        if (seenFiles || !r.enterArray())
            return std::nullopt;
        seenFiles = true;
        while (r.nextElement()) {
            std::unique_ptr<LFile> e = plainEntry(r);
            if (!e)
                return std::nullopt;
            entries.push_back(std::move(e));
        }
    }
    // Success needs the whole input used up; otherwise what was read is dropped and the tree
    // reader decides.
    if (!r.atEnd())
        return std::nullopt;
    return released(std::move(entries));
}

// Text that is not JSON parses to a null document, whose object and array are empty, so the result
// is an empty list and not an error.
std::vector<LFile*> FileServer::entriesFromHeaderTree(const QByteArray& json) {
    std::vector<std::unique_ptr<LFile>> entries;
    const QJsonArray files = QJsonDocument::fromJson(json).object().value(u"files").toArray();
    entries.reserve(size_t(files.size()));
    for (const QJsonValue& v : files)
        entries.push_back(entryFrom(v.toObject()));
    return released(std::move(entries));
}

// Missing or wrongly typed members become empty strings and zeros. "devIP" wins whenever it is
// present; "devIp" is looked up only without it.
Device FileServer::deviceFromGreeting(const QByteArray& json) {
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    Device d;
    d.setDevIp(o.contains("devIP") ? o.value("devIP").toString() : o.value("devIp").toString());
    d.setDevName(o.value("devName").toString());
    d.setDevMode(o.value("devMode").toInt());
    d.setDevPort(o.value("devPort").toInt());
    d.setUniqueUUid(o.value("uniqueUUid").toString());
    d.setDataVersion(o.value("dataVersion").toInt());
    d.setBatteryLevel(o.value("batteryLevel").toInt());
    d.setChargeStatus(static_cast<signed char>(o.value("chargeStatus").toInt()));
    return d;
}

// Takes over the connection. For a transfer it is moved on, leaving `connection` null, so the
// close at the end serves the other commands and unknown ones. Exceptions from a broken stream
// stop here.
void FileServer::handleVersion1(const Device& peer, std::unique_ptr<TCPClient> connection) {
    CustomDataStream stream(connection.get());
    try {
        const int command = stream.readInt();
        if (command == cmdText)
            handleMessage(peer, &stream);
        else if (command == cmdMediaSync)
            handleMediaSync(peer, &stream);
        else if (command == cmdTransfer)
            handleFileTransfer(peer, std::move(connection), &stream);
    } catch (const std::exception&) {
    }
    if (connection)
        connection->close();
}

void FileServer::handleMessage(const Device& peer, CustomDataStream* stream) {
    const bool clip = stream->readBoolean();
    const QString text =
        mUtils::decMessage(QString::fromStdString(stream->readString()), config.messageKey);
    if (CorvaneWindow* w = CorvaneWindow::getInstance()) {
        Q_EMIT w->sigNewMessage(peer, text, true);
        if (clip)
            Q_EMIT w->sigCopyText(text);
    }
    stream->close();
}

void FileServer::handleMediaSync(const Device&, CustomDataStream* stream) {
    stream->close();
}

// Takes one of three ways: receive at once, refuse, or hand everything to the window as a request.
// In the first two, this parameter keeps the connection alive until startReceiveFile has returned.
void FileServer::handleFileTransfer(const Device& peer, std::unique_ptr<TCPClient> connection,
                                    CustomDataStream* stream) {
    const bool scrambled = stream->readBoolean();
    const std::string header = stream->readString();
    auto transfer = std::make_unique<FileTransfer>();
    transfer->fromDevice = peer;
    // Read where it arrived: the header of a large folder is megabytes.
    transfer->files =
        entriesFromHeader(QByteArray::fromRawData(header.data(), qsizetype(header.size())));
    if (config.accept_recv_files) {
        startReceiveFile(transfer.get(), transfer->files, stream, scrambled, true);
        return;
    }
    CorvaneWindow* w = CorvaneWindow::getInstance();
    if (!w) { // nobody to ask: refuse
        startReceiveFile(transfer.get(), transfer->files, stream, scrambled, false);
        return;
    }
    auto* request = new AcceptFiles;
    request->device = peer;
    request->enc = scrambled;
    request->files = transfer->files;
    // A new stream, because the caller's is a local of handleVersion1 and the request outlives
    // that call. It has to be made before the next line empties `connection`.
    request->stream = std::make_unique<CustomDataStream>(connection.get());
    request->client = std::move(connection);
    request->transfer = std::move(transfer);
    Q_EMIT w->sigRequstRecvFiles(request);
}

void FileServer::startReceiveFile(FileTransfer* transfer, std::vector<LFile*> entries,
                                  CustomDataStream* stream, unsigned char scrambled,
                                  unsigned char accepted) {
    // Kept outside the try block so that the clean-up below knows where reading stopped. With
    // three entries and a failure in the second, next is 1: entry 0 has been released already,
    // entries 1 and 2 are reported as failed and released below.
    size_t next = 0;
    bool started = false;
    std::optional<ChunkReader> ahead;
    try {
        if (!accepted) {
            stream->writeInt(cmdRefused);
        } else {
            stream->writeInt(cmdAccepted);
            // From here on the peer only sends chunks: read them in large pieces.
            ahead.emplace(stream->getClient());
            stream->setReadAhead(&*ahead);
            callback->onStart(transfer);
            started = true;
            for (; next < entries.size(); ++next) {
                LFile* e = entries[next];
                // Lets a cancel reach the sender: LFile::cancelFileTransfer writes the entry's id
                // to this stream. Taken back before the release, since the entry may be freed
                // later than the stream.
                e->setCustomDataStream(stream);
                if (e->getFileType() == LFile::FILE_TYPE_FOLDER)
                    handleFolder(stream, transfer, e, scrambled);
                else
                    handleFile(stream, transfer, e, scrambled);
                e->setCustomDataStream(nullptr);
                releaseEntryLater(e);
            }
        }
    } catch (const std::exception&) {
    }
    // A broken connection ends every card the window was shown, so none waits forever and
    // none keeps a pointer to an entry that is freed.
    for (size_t i = accepted ? next : 0; i < entries.size(); ++i) {
        entries[i]->setCustomDataStream(nullptr);
        if (started)
            callback->onFinish(transfer, entries[i], false);
        releaseEntryLater(entries[i]);
    }
    // The entries are queued for deletion, so the transfer must not keep its pointers to them.
    transfer->files.clear();
    // `ahead` dies with this call, while the stream belongs to the caller.
    stream->setReadAhead(nullptr);
    stream->close();
}

void FileServer::handleFile(CustomDataStream* stream, FileTransfer* transfer, LFile* entry,
                            unsigned char scrambled) {
    const long long size = entry->getFileSize();
    // Stays empty for a name that staysInside rejects. Any bytes of the entry are then read and
    // dropped, and it finishes as failed.
    QString path;
    if (mUtils::staysInside(entry->getFileName()))
        path = mUtils::avoidDuplication(QFileInfo(receiveFolder() + "/" + entry->getFileName()));
    long long result = 0;
    // An entry without length has no chunks on the wire, so nothing is read for it and the file is
    // made directly.
    if (size <= 0 && !path.isEmpty())
        createEmpty(path);
    else if (size > 0)
        result = receivePart(transfer, stream, 0, size, entry, entry, path, scrambled);
    entry->setPath(path);
    // A negative size counts as 0. Neither -1 nor droppedPart can equal a size of 0 or more, so
    // both end as failure.
    callback->onFinish(transfer, entry, !path.isEmpty() && result == qMax(size, 0LL));
}

void FileServer::handleFolder(CustomDataStream* stream, FileTransfer* transfer, LFile* folder,
                              unsigned char scrambled) {
    const long long total = folder->getFileSize();
    // Only this thread touches the list while the folder is received.
    const std::vector<LFile>& children = folder->getFileList();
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
        // `done` is the folder's count before this child, so progress runs over the whole folder:
        // with 100 of 400 bytes done, a child of 100 moves it from 25 to 50 percent.
        const long long r =
            receivePart(transfer, stream, done, total, folder, &child, path, scrambled);
        // Only -1 ends the folder early. droppedPart means the child's bytes were all consumed, so
        // the next child can be read, though the folder still ends as failed.
        if (r == -1)
            break; // the sender stopped the folder
        ok = ok && r == child.getFileSize();
        done += child.getFileSize();
    }
    // The second test catches a stopped folder: with children of 100 and 200 bytes and the second
    // one stopped, done is 100 against a total of 300.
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

// Each round reads a chunk size and then that many bytes, until the part's length is reached or a
// size below 1 ends it. Bytes count whether or not they are written.
long long FileServer::receiveChunks(FileTransfer* transfer, CustomDataStream* stream,
                                    long long done, long long total, LFile* entry,
                                    const LFile* part, const QString& path, bool unscramble) {
    std::unique_ptr<IOUtils> out;
    if (!path.isEmpty())
        out = std::make_unique<IOUtils>(path, QIODevice::WriteOnly);
    bool writable = out && out->isOpen();
    bool writeFailed = false;
    // Not zero-filled: a folder of many small files would otherwise clear 1 MiB per file.
    const auto buffer = std::make_unique_for_overwrite<signed char[]>(chunkSize);
    long long remaining = part->getFileSize(), receivedHere = 0;
    // A folder's parts share one count: only a step past the percent reached so far is news.
    int last = total > 0 ? int(done * 100 / total) : 0;
    try {
        while (remaining > 0) {
            const int c = stream->readInt();
            if (c < 1)
                break;
            // Must precede readFully, because the buffer holds chunkSize bytes. Throwing gives up
            // the whole transfer, not just this part.
            if (c > chunkSize)
                throw std::runtime_error("chunk larger than the protocol allows");
            stream->readFully(buffer.get(), c);
            // The offset counts from 0 within each part, so a chunk has to be unscrambled before
            // receivedHere moves past it.
            if (unscramble)
                mUtils::decData(buffer.get(), c, 0, receivedHere);
            // A write that fails (disk full) keeps reading, so the next entry stays in step.
            if (writable && out->write(reinterpret_cast<const char*>(buffer.get()), c) != c) {
                writable = false;
                writeFailed = true;
            }
            done += c;
            if (total > 0) {
                const int progress = int(done * 100 / total);
                // Whole percents, each step reported once: with a total of 1000, going from 119 to
                // 125 bytes turns 11 into 12 and is reported; going on to 129 is not.
                if (progress > last) {
                    entry->setProgress(progress);
                    callback->onProgress(transfer, entry);
                    last = progress;
                }
            }
            remaining -= c;
            receivedHere += c;
        }
    } catch (...) {
        // The connection broke or stopped making sense: no half file is left looking whole.
        if (out) {
            out->close();
            out->deleteFile();
        }
        throw;
    }
    if (out) {
        out->close();
        // A write that failed (the disk is full) leaves no half file taking the space.
        if (writeFailed)
            out->deleteFile();
    }
    // Tested before `writable`, so a part that was both stopped and not written gives -1, on which
    // handleFolder must stop. Chunks adding up to more than the announced size end here too: 12
    // bytes for a part of 10 give -1.
    if (receivedHere != part->getFileSize())
        return -1;
    return writable ? receivedHere : droppedPart;
}
