/*
 * Plays one end of a file transfer protocol over TCP for the system tests, both as a receiver that
 * stores what arrives and as a sender of files and folders. Record builders and parsers translate
 * offers, entries and folder files, Connection moves bytes under a deadline, and the LegacyPeer
 * methods run the conversation on top. The order is preamble, offer, entries and reply, then for
 * an accepted entry its chunks, an end record and a closing byte. Receiving needs listen() before
 * serveOne(), which stores the parsed offer in a member that receiveChunks() consults for
 * scrambling. LegacyPeer::fail() keeps the first reason until serveOne() or sendFiles() starts
 * again.
 */
#include "tests/system/LegacyPeer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QThread>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kHeader = TestPeer::kHeaderSize;
constexpr qint32 kJunkCount = -1; // a count field the protocol tells readers to ignore

// What a sender reusing its record buffer leaves behind the byte command: the last three bytes
// of the offer's command 1101 (0x0000044D). Receivers must look at byte 0 alone.
constexpr char kStaleCommandTail[] = {0x00, 0x04, 0x4D};

// inet_pton() reads dotted IPv4 text, not host names, so ip has to be a literal address. Port 0
// leaves the choice of port to the system when the result is passed to bind().
sockaddr_in socketAddress(const QString& ip, quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.toLatin1().constData(), &a.sin_addr);
    return a;
}

// True means poll() reported something, which includes an error or a hang-up as well as the
// requested event; the socket call that follows finds out which. The remaining time is taken
// afresh on each round, so a signal interrupting the wait does not extend the deadline.
bool waitFd(int fd, short events, const QDeadlineTimer& deadline) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, int(deadline.remainingTime()));
        if (r >= 0 || errno != EINTR)
            return r > 0;
    }
}

// A big-endian cursor over record data that names the field it could not read.
class Fields {
public:
    // Only a view is kept, so the record data must outlive the cursor. Reads go strictly forward,
    // and a fixed-size read that fails leaves the position where it was.
    explicit Fields(QByteArrayView bytes) : bytes(bytes) {}
    QString error;
    bool atEnd() const { return pos == bytes.size(); }
    qsizetype left() const { return bytes.size() - pos; }

    bool int32(qint32& v, const char* field) {
        if (!need(4, field))
            return false;
        v = qFromBigEndian<qint32>(bytes.data() + pos);
        pos += 4;
        return true;
    }
    bool int64(qint64& v, const char* field) {
        if (!need(8, field))
            return false;
        v = qFromBigEndian<qint64>(bytes.data() + pos);
        pos += 8;
        return true;
    }
    bool byte(quint8& v, const char* field) {
        if (!need(1, field))
            return false;
        v = quint8(bytes[pos++]);
        return true;
    }
    // The length prefix is consumed first, so left() already counts only what follows it: a prefix
    // of 10 with 6 bytes behind it fails with "string of 10 bytes, 6 left". The negative check has
    // to come before sliced(), which requires a range inside the view. The result is a copy and
    // may outlive the record.
    bool raw(QByteArray& v, const char* field) {
        qint32 n = 0;
        if (!int32(n, field))
            return false;
        if (n < 0 || n > left())
            return fail(QString("%1: string of %2 bytes, %3 left").arg(field).arg(n).arg(left()));
        v = bytes.sliced(pos, n).toByteArray();
        pos += n;
        return true;
    }
    bool text(QString& v, const char* field) {
        QByteArray utf8;
        if (!raw(utf8, field))
            return false;
        QStringDecoder decoder(QStringDecoder::Utf8);
        // The decoder does its work when its result is converted to a QString, so hasError() means
        // something only after this assignment.
        v = decoder(utf8);
        return !decoder.hasError() || fail(QString("%1: not UTF-8").arg(field));
    }
    // Called after the last field so that surplus bytes make a record invalid instead of passing
    // unnoticed.
    bool end(const char* what) {
        return atEnd() || fail(QString("%1: %2 bytes after the last field").arg(what).arg(left()));
    }

private:
    bool need(qsizetype n, const char* field) {
        return left() >= n ||
               fail(QString("%1: needs %2 bytes, %3 left").arg(field).arg(n).arg(left()));
    }
    bool fail(const QString& why) {
        error = why;
        return false;
    }
    QByteArrayView bytes;
    qsizetype pos = 0;
};

// Lets a parser report and return in one statement. A caller that does not want the reason may
// pass null.
template <typename T> std::optional<T> rejected(QString* error, const QString& why) {
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace

// --- Wire format ---

QByteArray LegacyPeer::header(qint32 command, qint32 count, qint32 length) {
    QByteArray out;
    TestPeer::putInt(out, command);
    TestPeer::putInt(out, count);
    TestPeer::putInt(out, length);
    return out;
}

// The number of entry records that will follow travels in the header's count field, not in the
// data. The scrambling flag is one byte after the device block, where parseOffer() reads it as its
// last field.
QByteArray LegacyPeer::offerRecord(const TestPeer::DeviceBlock& device, qint32 count,
                                   bool scrambled) {
    QByteArray data = TestPeer::deviceBlock(device);
    TestPeer::putByte(data, scrambled ? 1 : 0);
    return TestPeer::record(kOffer, count, data);
}

// The tail depends on the type: a folder adds its file count, a picture or video adds a media id
// only when that is not negative, and other types add nothing. parseEntry() has to mirror these
// conditions, since no field says which tail is present.
QByteArray LegacyPeer::entryRecord(const Entry& entry) {
    QByteArray data;
    TestPeer::putLong(data, entry.size);
    TestPeer::putString(data, entry.name.toUtf8());
    TestPeer::putInt(data, entry.type);
    TestPeer::putString(data, entry.reserved);
    if (entry.type == kTypeFolder)
        TestPeer::putInt(data, entry.fileCount);
    else if ((entry.type == kTypePicture || entry.type == kTypeVideo) && entry.mediaId >= 0)
        TestPeer::putLong(data, entry.mediaId);
    // A sender reuses the offer's buffer: command and count are what the offer left there.
    return header(kOffer, kJunkCount, qint32(data.size())) + data;
}

// The path is expected to start with a slash and the folder's own name, as in "/Docs/a.txt",
// because relativePathInside() demands that form on the receiving side.
QByteArray LegacyPeer::folderFileRecord(qint64 size, const QByteArray& relativePath) {
    QByteArray data;
    TestPeer::putLong(data, size);
    TestPeer::putString(data, relativePath);
    QByteArray h = header(0, kJunkCount, qint32(data.size()));
    h[0] = char(kChunkEndOk); // the previous file's end record is still in the buffer
    h.replace(1, 3, kStaleCommandTail, 3);
    return h + data;
}

// Only byte 0 of the command field carries meaning here. For a byte command b the record starts b
// 00 04 4D, so a reader taking all four bytes as one number would not find b. End records use the
// same layout with an empty payload and therefore length 0.
QByteArray LegacyPeer::chunkRecord(quint8 byteCommand, const QByteArray& payload) {
    QByteArray h = header(0, kJunkCount, qint32(payload.size()));
    h[0] = char(byteCommand);
    h.replace(1, 3, kStaleCommandTail, 3);
    return h + payload;
}

// Each byte is lowered by one, wrapping 0 to 255, then XORed with the low byte of its offset in
// the file. For example 0x41 at offset 5 becomes 0x40 ^ 0x05 = 0x45. Because position is the file
// offset of the payload's first byte, the result does not depend on how the file is cut into
// chunks.
void LegacyPeer::scramble(QByteArray& payload, qint64 position) {
    for (qsizetype k = 0; k < payload.size(); ++k)
        payload[k] = char(quint8(quint8(payload[k]) - 1) ^ quint8(position + k));
}

// Undoes scramble() in reverse order, XOR first and then the increment: 0x45 at offset 5 gives
// 0x40, then 0x41. The position must be the same offset the sender used, otherwise the bytes come
// out wrong without any error.
void LegacyPeer::unscramble(QByteArray& payload, qint64 position) {
    for (qsizetype k = 0; k < payload.size(); ++k)
        payload[k] = char(quint8((quint8(payload[k]) ^ quint8(position + k)) + 1));
}

std::optional<LegacyPeer::Offer> LegacyPeer::parseOffer(qint32 count, QByteArrayView data,
                                                        QString* error) {
    Fields f(data);
    Offer o;
    o.count = count;
    TestPeer::DeviceBlock& d = o.device;
    quint8 charge = 0, scrambled = 0;
    // The chain follows the wire order and stops at the first field that fails, so f.error names
    // exactly that field. Reordering the calls would change which bytes each field receives.
    const bool read = f.int32(d.port, "port") && f.text(d.ip, "ip") && f.text(d.name, "name") &&
                      f.int32(d.mode, "mode") && f.text(d.identifier, "identifier") &&
                      f.int32(d.dataVersion, "dataVersion") && f.int32(d.battery, "battery") &&
                      f.byte(charge, "charge") && f.byte(scrambled, "scrambled") && f.end("offer");
    if (!read)
        return rejected<Offer>(error, f.error);
    if (count < 0)
        return rejected<Offer>(error, QString("offer of %1 entries").arg(count));
    d.charge = qint8(charge);
    // Any non-zero flag byte counts as scrambled, not just the 1 that offerRecord() writes.
    o.scrambled = scrambled != 0;
    return o;
}

std::optional<LegacyPeer::Entry> LegacyPeer::parseEntry(QByteArrayView data, QString* error) {
    Fields f(data);
    Entry e;
    if (!(f.int64(e.size, "size") && f.text(e.name, "name") && f.int32(e.type, "type") &&
          f.raw(e.reserved, "reserved")))
        return rejected<Entry>(error, f.error);
    if (e.type == kTypeFolder && !f.int32(e.fileCount, "file count"))
        return rejected<Entry>(error, f.error);
    // The media id is optional, and its presence shows only in the length: exactly 8 bytes must be
    // left. With any other non-zero remainder it is not read, and the end check below rejects the
    // entry.
    if ((e.type == kTypePicture || e.type == kTypeVideo) && f.left() == 8)
        f.int64(e.mediaId, "media id");
    if (!f.end("entry"))
        return rejected<Entry>(error, f.error);
    // Both values arrive as signed integers. A negative file count would make receiveFolder() skip
    // its loop, and a negative size could never match the bytes received, so such entries are
    // turned away here.
    if (e.size < 0 || e.fileCount < 0)
        return rejected<Entry>(
            error, QString("entry %1: size %2, %3 files").arg(e.name).arg(e.size).arg(e.fileCount));
    return e;
}

std::optional<std::pair<qint64, QString>> LegacyPeer::parseFolderFile(QByteArrayView data,
                                                                      QString* error) {
    Fields f(data);
    std::pair<qint64, QString> out;
    if (!(f.int64(out.first, "size") && f.text(out.second, "relative path") &&
          f.end("folder file")))
        return rejected<std::pair<qint64, QString>>(error, f.error);
    if (out.first < 0)
        return rejected<std::pair<qint64, QString>>(error, "negative folder file size");
    return out;
}

// Accepts only paths below the entry's own folder. "/Docs/sub/a.txt" splits into "", "Docs",
// "sub", "a.txt" and passes for folder "Docs"; "/Docs" has too few steps, "/Docs/../a" contains
// "..", and "/Docs//a" has an empty step. A backslash is refused too, so a name cannot carry a
// second kind of separator.
bool LegacyPeer::relativePathInside(const QString& relative, const QString& folder) {
    const QStringList steps = relative.split('/');
    // "", folder, at least one more step
    if (steps.size() < 3 || !steps[0].isEmpty() || steps[1] != folder)
        return false;
    return std::none_of(steps.begin() + 1, steps.end(), [](const QString& s) {
        return s.isEmpty() || s == "." || s == ".." || s.contains('\\');
    });
}

// Gathers sizes and file lists before anything is sent, because the offer needs the totals up
// front. One missing path fails the whole call, while an empty list of paths gives an empty
// vector.
std::optional<std::vector<LegacyPeer::Source>> LegacyPeer::collect(const QStringList& paths) {
    std::vector<Source> out;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.exists())
            return std::nullopt;
        Source s{info.fileName(), info.isDir(), 0, {}};
        if (!s.folder) {
            s.size = info.size();
            // A plain file becomes a source with one file and no relative path, so sendEntry() can
            // treat files and folders with the same loop.
            s.files.push_back({info.absoluteFilePath(), {}, s.size});
            out.push_back(std::move(s));
            continue;
        }
        // Cutting the parent off leaves the leading slash in place: with parent "/home/u",
        // "/home/u/Docs/a.txt" becomes "/Docs/a.txt". Directly under the root the parent must be
        // empty, since removing "/" would also remove the slash that relativePathInside()
        // requires.
        const QString parent = info.absolutePath() == "/" ? "" : info.absolutePath();
        // Only files are listed, hidden ones included, so an empty subfolder leaves no trace in
        // the transfer.
        QDirIterator it(info.absoluteFilePath(), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            s.files.push_back({file, file.mid(parent.size()), it.fileInfo().size()});
            s.size += it.fileInfo().size();
        }
        // Directory iteration has no promised order; sorting by path makes the sequence of files,
        // and so the point where a stop or cancel falls, repeatable.
        std::sort(s.files.begin(), s.files.end(),
                  [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
        out.push_back(std::move(s));
    }
    return out;
}

// --- Sockets ---

LegacyPeer::Socket& LegacyPeer::Socket::operator=(Socket&& o) noexcept {
    // The guard matters because without it a self-move would close the descriptor and then keep
    // its number. The source is left at -1, so each descriptor is closed by one owner.
    if (this != &o) {
        if (fd >= 0)
            ::close(fd);
        fd = std::exchange(o.fd, -1);
    }
    return *this;
}

LegacyPeer::Socket::~Socket() {
    if (fd >= 0)
        ::close(fd);
}

// One TCP conversation under one deadline; every call fails once the time is up.
class LegacyPeer::Connection {
public:
    Connection(Socket s, int timeoutMs) : sock(std::move(s)), deadline(timeoutMs) {}

    // Connects from `from` (port chosen by the system); a refused connect is retried until the
    // deadline, since the other side may still be starting.
    static std::optional<Connection> dial(const QString& ns, const QString& from, const QString& to,
                                          quint16 port, int timeoutMs) {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            // Each attempt gets a fresh socket, since a socket whose connect failed cannot be
            // relied on for another try.
            Socket s(Netns::Lab::openSocket(ns, AF_INET, SOCK_STREAM | SOCK_NONBLOCK));
            const sockaddr_in here = socketAddress(from, 0), there = socketAddress(to, port);
            if (s.get() < 0 ||
                ::bind(s.get(), reinterpret_cast<const sockaddr*>(&here), sizeof here) != 0)
                return std::nullopt;
            // The socket does not block, so EINPROGRESS is the normal outcome. The real result is
            // fetched with SO_ERROR once the socket reports itself writable; being writable alone
            // does not mean connected.
            if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&there), sizeof there) != 0 &&
                errno != EINPROGRESS)
                return std::nullopt;
            int err = 0;
            socklen_t len = sizeof err;
            if (!waitFd(s.get(), POLLOUT, deadline) ||
                ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                return std::nullopt;
            // Only the time not spent on connecting is handed on, so dialling and the conversation
            // share the caller's one timeout.
            if (err == 0)
                return Connection(std::move(s), int(deadline.remainingTime()));
            if (err != ECONNREFUSED)
                return std::nullopt;
            QThread::msleep(50);
        }
        return std::nullopt;
    }

    bool write(QByteArrayView bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            if (!waitFd(sock.get(), POLLOUT, deadline))
                return false;
            // MSG_NOSIGNAL turns a write to a closed connection into an error return, where the
            // default would be a SIGPIPE that ends the test process.
            const ssize_t n =
                ::send(sock.get(), bytes.data() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return false;
            // An interrupted or not-yet-possible send returns -1; clamping it to 0 keeps the count
            // right and lets the loop wait again.
            done += std::max<ssize_t>(n, 0);
        }
        return true;
    }
    // Exactly n bytes, or nothing (end of stream, reset or time up).
    std::optional<QByteArray> read(qsizetype n) {
        // With n at 0 the loop is skipped and an empty array comes back without touching the
        // socket, which is how a record with no data is read.
        QByteArray out(n, Qt::Uninitialized);
        qsizetype done = 0;
        while (done < n) {
            if (!waitFd(sock.get(), POLLIN, deadline))
                return std::nullopt;
            const ssize_t got = ::recv(sock.get(), out.data() + done, size_t(n - done), 0);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                return std::nullopt;
            done += std::max<ssize_t>(got, 0);
        }
        return out;
    }
    // Everything up to the other side's close; closed tells whether that close came in time.
    QByteArray rest(bool& closed) {
        QByteArray out;
        char buf[65536];
        closed = false;
        while (waitFd(sock.get(), POLLIN, deadline)) {
            const ssize_t n = ::recv(sock.get(), buf, sizeof buf, 0);
            if (n > 0) {
                out.append(buf, n);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // A reset counts as a close just as an orderly end of stream does. Only running
                // out of time leaves closed false.
                closed = true;
                break;
            }
        }
        return out;
    }
    void shutdownWrite() { ::shutdown(sock.get(), SHUT_WR); }

private:
    Socket sock;
    QDeadlineTimer deadline;
};

// --- The peer ---

LegacyPeer::LegacyPeer(const Netns::Host& host, QString folder, quint16 port)
    : ns(host.ns), folder(std::move(folder)) {
    me.port = port;
    me.ip = host.ip();
    me.name = "legacy-" + me.ip;
    me.mode = 1;
    // A new identifier for each instance, so two peers in one test are never taken for the same
    // device by it.
    me.identifier = QUuid::createUuid().toString(QUuid::Id128);
    me.dataVersion = 3;
    me.battery = 57;
    me.charge = 0;
}

LegacyPeer::~LegacyPeer() = default;

bool LegacyPeer::fail(const QString& why) {
    // The first reason is kept because the innermost call fails first and knows the most. It
    // always returns false, so callers can report and return in one expression.
    if (error.isEmpty())
        error = why;
    return false;
}

bool LegacyPeer::listen() {
    Socket s(Netns::Lab::openSocket(ns, AF_INET, SOCK_STREAM | SOCK_NONBLOCK));
    const int on = 1;
    const sockaddr_in at = socketAddress(me.ip, quint16(me.port));
    // SO_REUSEADDR has to be set before bind() to allow listening again on a port whose earlier
    // connections are still winding down. From listen() on, the system queues connections, so a
    // sender may connect before serveOne() runs.
    if (s.get() < 0 || ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(s.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(s.get(), 16) != 0)
        return false;
    listener = std::move(s);
    return true;
}

// Numbers go before the last suffix only: if "a.tar.gz" is taken, the next candidate is
// "a.tar(1).gz", then "a.tar(2).gz".
QString LegacyPeer::freeName(const QString& path) const {
    const QFileInfo info(path);
    const QString stem = info.path() + "/" + info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? "" : "." + info.suffix();
    QString candidate = path;
    for (int n = 1; QFileInfo::exists(candidate) && n < 10000; ++n)
        candidate = stem + "(" + QString::number(n) + ")" + suffix;
    return candidate;
}

namespace {
// The header fields of a record that must be at most one buffer long.
struct Header {
    qint32 command = 0;
    quint8 byteCommand = 0;
    qint32 count = 0;
    qint32 length = 0;
};
// The command and byteCommand overlap: the first is all four leading bytes, the second only byte
// 0. Offers and replies are judged by the former, chunk and end records by the latter. The input
// must hold at least 12 bytes.
Header parseHeader(const QByteArray& h) {
    return {qFromBigEndian<qint32>(h.constData()), quint8(h[0]),
            qFromBigEndian<qint32>(h.constData() + 4), qFromBigEndian<qint32>(h.constData() + 8)};
}
// Requires a single path step, so that joining the name to the receive folder cannot lead to
// another directory.
bool isSafeName(const QString& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\\');
}
} // namespace

std::optional<LegacyPeer::Offer> LegacyPeer::readOffer(Connection& c) {
    const auto magic = c.read(4);
    // The comma discards the false from fail() and returns nullopt; this form recurs in the
    // methods below.
    if (!magic || *magic != TestPeer::kMagic)
        return fail("no preamble: " + magic.value_or("(nothing)").toHex()), std::nullopt;
    auto record = [&](const char* what) -> std::optional<std::pair<Header, QByteArray>> {
        const auto h = c.read(kHeader);
        if (!h)
            return fail(QString("%1: connection ended in the header").arg(what)), std::nullopt;
        const Header hd = parseHeader(*h);
        // The length comes from the other side and decides how much is allocated and awaited, so
        // it is checked before the data is read.
        if (hd.length < 0 || hd.length > kMaxData)
            return fail(QString("%1: length %2").arg(what).arg(hd.length)), std::nullopt;
        const auto data = c.read(hd.length);
        if (!data)
            return fail(QString("%1: connection ended in the data").arg(what)), std::nullopt;
        return std::make_pair(hd, *data);
    };
    const auto first = record("offer");
    if (!first)
        return std::nullopt;
    if (first->first.command != kOffer)
        return fail(QString("command %1 where an offer was due").arg(first->first.command)),
               std::nullopt;
    QString why;
    std::optional<Offer> o = parseOffer(first->first.count, first->second, &why);
    if (!o)
        return fail("offer: " + why), std::nullopt;
    // Entry records are taken by position alone. Their command and count fields are not examined,
    // because a sender may leave old buffer contents there.
    for (qint32 i = 0; i < o->count; ++i) {
        const auto r = record("entry");
        if (!r)
            return std::nullopt;
        std::optional<Entry> e = parseEntry(r->second, &why);
        if (!e)
            return fail(QString("entry %1: %2").arg(i).arg(why)), std::nullopt;
        o->entries.push_back(std::move(*e));
    }
    return o;
}

// Stores one file in lock-step: each data chunk is answered with one byte before the next header
// is read. announced is this file's size, while cancelAt counts over the whole entry, so done
// brings in the bytes of the folder's earlier files. An error returns nullopt and leaves what was
// written so far on disk; an orderly failed end removes it.
std::optional<LegacyPeer::ChunkResult> LegacyPeer::receiveChunks(Connection& c,
                                                                 const QString& target,
                                                                 qint64 announced, qint64 cancelAt,
                                                                 qint64 done) {
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return fail("cannot store " + target), std::nullopt;
    ChunkResult r;
    for (;;) {
        const auto h = c.read(kHeader);
        if (!h)
            return fail(QString("%1: connection ended after %2 bytes").arg(target).arg(r.bytes)),
                   std::nullopt;
        const Header hd = parseHeader(*h);
        if (hd.byteCommand == kChunkEndOk || hd.byteCommand == kChunkEndFail) {
            if (hd.length != 0)
                return fail(QString("end record with length %1").arg(hd.length)), std::nullopt;
            r.end = hd.byteCommand;
            break;
        }
        if (hd.byteCommand != kChunkData)
            return fail(QString("byte command %1 where a chunk was due").arg(hd.byteCommand)),
                   std::nullopt;
        // After a cancel the only thing the sender may still send is an end record.
        if (r.cancelled)
            return fail("a data chunk after the receiver cancelled"), std::nullopt;
        if (hd.length <= 0 || hd.length > kMaxData)
            return fail(QString("data chunk of %1 bytes").arg(hd.length)), std::nullopt;
        std::optional<QByteArray> payload = c.read(hd.length);
        if (!payload)
            return fail("connection ended inside a chunk"), std::nullopt;
        // Checked before writing, so the stored file never grows past its announced size. For a
        // file announced with 0 bytes the first data chunk already fails here.
        if (r.bytes + hd.length > announced)
            return fail(QString("%1 bytes of a %2-byte file")
                            .arg(r.bytes + hd.length)
                            .arg(announced)),
                   std::nullopt;
        // r.bytes still holds the count before this chunk, which is the file offset of its first
        // byte. Adding the chunk length first would shift the key and garble the content.
        if (offer.scrambled)
            unscramble(*payload, r.bytes);
        out.write(*payload);
        r.bytes += hd.length;
        ++r.chunks;
        // With cancelAt 100, 80 bytes done in earlier files and a first chunk of 30, the sum is
        // 110 and the chunk is answered with a cancel. The chunk itself is still stored and
        // counted, and a cancelAt of 0 takes effect after the first chunk. A negative value never
        // cancels.
        r.cancelled = cancelAt >= 0 && done + r.bytes >= cancelAt;
        if (!c.write(QByteArray(1, char(r.cancelled ? kAckCancel : kAckContinue))))
            return fail("acknowledgement not taken"), std::nullopt;
    }
    // A successful end is accepted only for a complete file that was not cancelled. That holds
    // even if the cancel answered the very last chunk: the sender must then end with a failure.
    if (r.end == kChunkEndOk && (r.cancelled || r.bytes != announced))
        return fail(QString("CHUNK_END_OK after %1 of %2 bytes%3")
                        .arg(r.bytes)
                        .arg(announced)
                        .arg(r.cancelled ? " and a cancel" : "")),
               std::nullopt;
    out.close();
    if (r.end != kChunkEndOk)
        out.remove();
    return r;
}

// The entry's size doubles as the limit for its single file. A failed end is still a result, with
// ok false; nullopt means the conversation itself broke.
std::optional<LegacyPeer::Received> LegacyPeer::receiveFile(Connection& c, const Entry& e,
                                                            qint64 cancelAt) {
    if (!isSafeName(e.name))
        return fail("unsafe entry name " + e.name), std::nullopt;
    Received got{e.name, freeName(folder + "/" + e.name), e.size};
    const std::optional<ChunkResult> r = receiveChunks(c, got.path, e.size, cancelAt, 0);
    if (!r)
        return std::nullopt;
    got.bytes = r->bytes;
    got.chunks = r->chunks;
    got.end = r->end;
    got.ok = r->end == kChunkEndOk;
    return got;
}

std::optional<LegacyPeer::Received> LegacyPeer::receiveFolder(Connection& c, const Entry& e,
                                                              qint64 cancelAt) {
    if (!isSafeName(e.name))
        return fail("unsafe folder name " + e.name), std::nullopt;
    Received got{e.name, folder + "/" + e.name, e.size};
    bool allOk = true;
    for (qint32 i = 0; i < e.fileCount; ++i) {
        const auto h = c.read(kHeader);
        // A lost connection is mapped to length -1, so the range check below handles both cases.
        const qint32 length = h ? parseHeader(*h).length : -1;
        if (length < 0 || length > kMaxData)
            return fail(QString("folder file record: length %1").arg(length)), std::nullopt;
        const auto data = c.read(length);
        QString why;
        const auto file = data ? parseFolderFile(*data, &why) : std::nullopt;
        if (!file)
            return fail("folder file record: " + why), std::nullopt;
        if (!relativePathInside(file->second, e.name))
            return fail("folder file outside its folder: " + file->second), std::nullopt;
        // The relative path brings its own leading slash, hence no separator here. Names already
        // taken are avoided file by file, so a folder that exists is merged into, not renamed.
        const QString target = freeName(folder + file->second);
        QDir().mkpath(QFileInfo(target).path());
        ++got.filesStored;
        const auto r = receiveChunks(c, target, file->first, cancelAt, got.bytes);
        if (!r)
            return std::nullopt;
        got.bytes += r->bytes;
        got.chunks += r->chunks;
        got.end = r->end;
        allOk = allOk && r->end == kChunkEndOk;
        if (r->end != kChunkEndOk)
            break; // both sides leave the folder
    }
    // The total must also match the size announced for the entry, so a folder whose files all
    // arrive whole is still not ok when the sender claimed another size.
    got.ok = allOk && got.bytes == e.size;
    return got;
}

// Handles one connection from accept to close, with the wait for it counted in the same timeout. A
// refused offer yields entries without a path; nullopt means a broken conversation, explained in
// error.
std::optional<std::vector<LegacyPeer::Received>>
LegacyPeer::serveOne(bool accept, int timeoutMs, std::optional<qint64> cancelAfterBytes) {
    error.clear();
    offer = {};
    const QDeadlineTimer deadline(timeoutMs);
    if (listener.get() < 0 || !waitFd(listener.get(), POLLIN, deadline))
        return fail("no connection came"), std::nullopt;
    Socket s(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (s.get() < 0)
        return fail("accept failed"), std::nullopt;
    Connection c(std::move(s), int(deadline.remainingTime()));
    std::optional<Offer> o = readOffer(c);
    if (!o)
        return std::nullopt;
    offer = std::move(*o);
    if (!c.write(header(accept ? kAccept : kRefuse, 0, 0)))
        return fail("reply not taken"), std::nullopt;
    std::vector<Received> out;
    for (const Entry& e : offer.entries) {
        if (!accept) {
            out.push_back({e.name, {}, e.size});
            continue;
        }
        // Only the first entry can be cancelled, as out is empty only then; the later ones show
        // that the transfer carries on after a cancel.
        const qint64 cancelAt = out.empty() ? cancelAfterBytes.value_or(-1) : -1;
        std::optional<Received> r =
            e.type == kTypeFolder ? receiveFolder(c, e, cancelAt) : receiveFile(c, e, cancelAt);
        if (!r)
            return std::nullopt;
        // Sent after every accepted entry, including a cancelled or failed one, because the sender
        // waits for this byte before it moves on.
        if (!c.write(QByteArray(1, char(kFileDone))))
            return fail("closing byte not taken"), std::nullopt;
        out.push_back(std::move(*r));
    }
    // The sender must send nothing more and close in time, which also holds after a refusal.
    bool closed = false;
    const QByteArray extra = c.rest(closed);
    if (!extra.isEmpty())
        return fail(QString("%1 bytes after the last entry").arg(extra.size())), std::nullopt;
    if (!closed)
        return fail("the sender kept the connection open"), std::nullopt;
    return out;
}

// Returns false only when the conversation broke; a cancel or a stop is an orderly end.
bool LegacyPeer::sendChunks(Connection& c, const SourceFile& f, bool scrambled, qint64 stopAt,
                            Sent& s) {
    QFile in(f.path);
    if (!in.open(QIODevice::ReadOnly))
        return fail("cannot read " + f.path);
    qint64 sent = 0;
    bool stopped = false;
    while (sent < f.size) {
        qint64 want = std::min<qint64>(kMaxData, f.size - sent);
        // stopAt counts bytes of the whole entry. With stopAt 150 and two files of 100 bytes, the
        // first goes whole, the second is cut to 50, and the next round finds nothing left to send
        // and stops. A limit falling exactly on the end of a file lets that file finish as
        // complete.
        if (stopAt >= 0)
            want = std::min(want, stopAt - s.bytes);
        if (want <= 0) {
            stopped = true;
            break;
        }
        QByteArray payload = in.read(want);
        // A short read means the file shrank after collect() measured it. The announced size can
        // no longer be met, so the conversation is given up.
        if (payload.size() != want)
            return fail(f.path + " changed while it was sent");
        if (scrambled)
            scramble(payload, sent);
        if (!c.write(chunkRecord(kChunkData, payload)))
            return fail("chunk not taken");
        const auto ack = c.read(1);
        if (!ack)
            return fail(QString("no acknowledgement after %1 bytes").arg(sent + want));
        sent += want;
        s.bytes += want;
        if (quint8(ack->at(0)) == kAckCancel) {
            s.cancelledByPeer = true;
            break;
        }
        if (quint8(ack->at(0)) != kAckContinue)
            return fail(QString("acknowledgement byte %1").arg(quint8(ack->at(0))));
    }
    // An empty file skips the loop and counts as whole, so it consists of an end record alone.
    const bool whole = sent == f.size && !s.cancelledByPeer && !stopped;
    return c.write(chunkRecord(whole ? kChunkEndOk : kChunkEndFail, {})) ||
           fail("end record not taken");
}

bool LegacyPeer::sendEntry(Connection& c, const Source& e, bool scrambled, qint64 stopAt, Sent& s) {
    for (const SourceFile& f : e.files) {
        if (e.folder && !c.write(folderFileRecord(f.size, f.relative.toUtf8())))
            return fail("folder file record not taken");
        const qint64 before = s.bytes;
        if (!sendChunks(c, f, scrambled, stopAt, s))
            return false;
        // Leaves the folder at the same point as receiveFolder(), which stops after a failed end.
        // Sending another file record here would be read by the receiver as something else.
        if (s.cancelledByPeer || s.bytes - before != f.size)
            break; // a file that did not go whole ends its folder
    }
    s.ok = !s.cancelledByPeer && s.bytes == e.size;
    return true;
}

// Returns kAccept when every entry was closed properly, kRefuse when the offer was turned down,
// and -1 on failure with the reason in error. An entry that was cancelled or stopped still counts
// as properly closed; its outcome is in sent.
int LegacyPeer::sendFiles(const QString& ip, quint16 port, const QStringList& paths, bool scrambled,
                          int timeoutMs, std::optional<qint64> stopAfterBytes) {
    error.clear();
    sent.clear();
    const auto sources = collect(paths);
    if (!sources)
        return fail("a path to send does not exist"), -1;
    std::optional<Connection> c = Connection::dial(ns, me.ip, ip, port, timeoutMs);
    if (!c)
        return fail("cannot connect"), -1;
    QByteArray opening = TestPeer::kMagic + offerRecord(me, qint32(sources->size()), scrambled);
    // A set claimed replaces the announced size of each entry, while the folder file records keep
    // the real sizes. Plain files go out as kTypeOther, so neither their file count nor the media
    // id of -1 reaches the wire.
    for (const Source& s : *sources)
        opening += entryRecord({claimed.value_or(s.size),
                                s.name,
                                s.folder ? kTypeFolder : kTypeOther,
                                {},
                                qint32(s.files.size()),
                                -1});
    if (!c->write(opening))
        return fail("offer not taken"), -1;
    const auto reply = c->read(kHeader);
    if (!reply)
        return fail("no reply to the offer"), -1;
    const Header r = parseHeader(*reply);
    if ((r.command != kAccept && r.command != kRefuse) || r.count != 0 || r.length != 0)
        return fail(QString("reply %1/%2/%3").arg(r.command).arg(r.count).arg(r.length)), -1;
    if (r.command == kRefuse)
        return kRefuse;
    for (const Source& e : *sources) {
        Sent s{e.name, e.size};
        const qint64 stopAt = sent.empty() ? stopAfterBytes.value_or(-1) : -1;
        if (!sendEntry(*c, e, scrambled, stopAt, s))
            return -1;
        const auto closing = c->read(1);
        s.closingByte = closing ? quint8(closing->at(0)) : -1;
        // Recorded before the closing byte is checked, so a test can still inspect the entry that
        // failed; -1 stands for no byte received.
        sent.push_back(s);
        if (s.closingByte != kFileDone)
            return fail(QString("closing byte %1 after %2").arg(s.closingByte).arg(e.name)), -1;
    }
    return kAccept;
}

TestPeer::TcpReply LegacyPeer::raw(const QString& ip, quint16 port, const QByteArray& bytes,
                                   int timeoutMs) {
    TestPeer::TcpReply reply;
    std::optional<Connection> c = Connection::dial(ns, me.ip, ip, port, timeoutMs);
    if (!c)
        return reply;
    reply.connected = true;
    // A refused write still leaves the answer worth reading.
    if (c->write(bytes))
        c->shutdownWrite();
    reply.bytes = c->rest(reply.closedByPeer);
    return reply;
}
