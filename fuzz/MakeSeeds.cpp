// Writes the seed corpora of the fuzz targets (corpus/<target>/) with the project's own writers:
// the records, datagrams, greetings, headers and conversations that a copy of this program
// sends, for the documented examples (a desktop at 192.168.1.10 on port 5856, a phone, a file
// a.txt, a folder photos), and the browser requests the web service answers.
//
// Usage: fuzz_seeds CORPUS_DIR   (make fuzz-seeds; the result is committed)
#include "base/Config.h"
#include "crypto/mUtils.h"
#include "device/Device.h"
#include "net/Commands.h"
#include "net/DataEnc.h"
#include "net/PeerProtocol.h"
#include "transfer/legacy/LegacyTransfer.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/StreamProtocol.h"
#include "transfer/stream/StreamSender.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Set once by main() from the command line before any seed is written; seed() puts every path
// under it.
QString corpus;
int written = 0;

// Folders are made on demand and an existing seed of the same name is replaced, so the tool can
// run again over an old corpus. A failure ends the process with status 1, so callers have nothing
// to check.
void seed(const char* target, const char* name, const QByteArray& bytes) {
    const QString dir = corpus + QLatin1Char('/') + QLatin1String(target);
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + QLatin1String(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", qPrintable(f.fileName()));
        std::exit(1);
    }
    // Reached only after a write that took all the bytes, so the count main() prints holds no
    // failed seed.
    ++written;
}

const QString chatKey = QStringLiteral("corvane-key");

// Returned by value, so phone() can start from a copy and change it.
Device desktop() {
    Device d;
    d.setDevName(QStringLiteral("Desk"));
    d.setDevIp(QStringLiteral("192.168.1.10"));
    d.setDevPort(5856);
    d.setDevMode(2);
    d.setDataVersion(4);
    d.setUniqueUUid(QStringLiteral("00112233445566778899aabbccddeeff"));
    d.setBatteryLevel(-1);
    d.setChargeStatus(-1);
    return d;
}

// Only the fields set below differ: the port 5856 and the unique id stay those of desktop().
Device phone() {
    Device d = desktop();
    // Four characters but 12 bytes in UTF-8, so a length counted in characters and one counted in
    // bytes disagree.
    d.setDevName(QStringLiteral("小米手机"));
    d.setDevIp(QStringLiteral("192.168.1.20"));
    d.setDevMode(1);
    d.setDataVersion(3);
    d.setBatteryLevel(80);
    d.setChargeStatus(1);
    return d;
}

// A record in clear, as the TCP paths send it.
class Record {
public:
    Record() : buf(8192), enc(buf.data(), int(buf.size())) {}
    DataEnc& operator*() { return enc; }
    DataEnc* operator->() { return &enc; }
    QByteArray bytes(int cmd, int count) {
        // The fields are already in the buffer when the header is set. A second call with another
        // count therefore gives the same data under a new header, which legacy() uses for its two
        // offers. The result is a deep copy and outlives the Record.
        enc.setCmd(cmd).setCount(count);
        const signed char* p = enc.getData();
        return QByteArray(reinterpret_cast<const char*>(p), enc.getDataLen());
    }
    // Only the length: entry and file records keep whatever command and count the buffer held.
    QByteArray dataOnly() {
        // The result still begins with the header. Callers that want the data alone cut it off
        // with mid(DataEnc::headerSize()).
        const signed char* p = enc.getData();
        return QByteArray(reinterpret_cast<const char*>(p), enc.getDataLen());
    }

private:
    // Must stay declared before enc: members are initialised in this order, and enc is given the
    // address of this buffer.
    std::vector<signed char> buf;
    DataEnc enc;
};

// Most significant byte first: 5 becomes 00 00 00 05.
QByteArray be32(int v) {
    QByteArray b(4, '\0');
    qToBigEndian<qint32>(v, b.data());
    return b;
}
// The length counts bytes, not characters: "hello" becomes 00 00 00 05 and then its five letters.
QByteArray streamString(const QByteArray& s) {
    return be32(int(s.size())) + s;
}
// The payload has to fit in the Record's 8192 bytes after the header, as the copy below has no
// check of its own. An empty payload gives a record of the header alone.
QByteArray chunkRecord(int byteCmd, const QByteArray& payload) {
    Record r;
    r->setByteCmd(static_cast<signed char>(byteCmd));
    // A data chunk carries its bytes bare, straight after the header.
    std::memcpy(r->getBuffer() + DataEnc::headerSize(), payload.constData(), payload.size());
    // The copy went round the encoder's put methods, so its index is moved by hand. Without this
    // the length would be that of an empty record and the payload would be cut off.
    r->setDataIndex(int(payload.size()));
    return r.dataOnly();
}
const QByteArray magic(PeerProtocol::magic, sizeof PeerProtocol::magic);

void records() {
    // These match desktop(), so a writer gives the same port, name and id whether it takes them
    // from config or from the Device. They stay set for the functions main() runs afterwards.
    config.tcpPort = 5856;
    config.userName = QStringLiteral("Desk");
    config.uniqueUUid = desktop().getUniqueUUid();
    Record block;
    makeDataEnc(desktop(), &*block);
    seed("record", "device-block", block.bytes(CMD_ONLINE, 0));
    seed("record", "empty", Record().bytes(CMD_SCAN, 0));
    Record text;
    makeUdpDataEnc(desktop(), &*text);
    // Appended after the fields makeUdpDataEnc() wrote; the order of the calls is the order in the
    // record.
    text->putString(mUtils::encMessage(QStringLiteral("你好"), chatKey).toStdString());
    seed("record", "text", text.bytes(CMD_TEXT, 0));

    const QString enc = QString::fromLatin1(mUtils::encMessage(QStringLiteral("hello"), chatKey));
    seed("datagram", "scan", PeerProtocol::buildDatagram(CMD_SCAN, desktop()));
    seed("datagram", "online", PeerProtocol::buildDatagram(CMD_ONLINE, phone()));
    seed("datagram", "offline", PeerProtocol::buildDatagram(CMD_OFFLINE, desktop()));
    seed("datagram", "text", PeerProtocol::buildDatagram(CMD_TEXT, desktop(), &enc));
    seed("datagram", "copy-text", PeerProtocol::buildDatagram(CMD_COPY_TEXT, phone(), &enc));
    seed("datagram", "mute", PeerProtocol::buildDatagram(CMD_MUTE, phone()));
}

void greetings() {
    seed("greeting", "desktop", desktop().toGreeting());
    seed("greeting", "phone", phone().toGreeting());
    // Written by hand, as both devices above carry a later data version (4 and 3). The literals
    // join into one line of JSON with no break in it.
    seed("greeting", "version-2",
         R"({"devIP":"192.168.1.30","devName":"Old","devMode":1,"devPort":5856,)"
         R"("uniqueUUid":"ffeeddccbbaa99887766554433221100","dataVersion":2,)"
         R"("batteryLevel":55,"chargeStatus":0})");
}

// The caller owns both objects and deletes them. The file needs nothing on disk since its size is
// set here, while the folder is given a path that has to exist with its files in it.
std::vector<LFile*> entries(const QString& folderPath) {
    auto* file = new LFile;
    file->setFileName(QStringLiteral("a.txt"));
    // The length of "hello", which stream() sends as the content of this file.
    file->setFileSize(5);
    auto* folder = new LFile;
    folder->setFileName(QStringLiteral("photos"));
    folder->setFileType(LFile::FILE_TYPE_FOLDER);
    folder->setPath(folderPath);
    return {file, folder};
}

QByteArray header(const QString& folderPath) {
    std::vector<LFile*> list = entries(folderPath);
    const QByteArray json = StreamSender::buildHeader(desktop(), phone(), list);
    // Safe to release only now, after buildHeader() has read them; the JSON is a separate copy.
    for (LFile* e : list)
        delete e;
    return json;
}

void stream(const QByteArray& json) {
    seed("header", "file-and-folder", json);
    seed("header", "compact",
         R"({"files":[{"fileId":"0123456789abcdef0123456789abcdef","fileType":5,"length":5,)"
         R"("name":"a.txt","toUser":"Phone"}]})");
    const QByteArray enc = mUtils::encMessage(QStringLiteral("hello"), chatKey);
    using namespace StreamProtocol;
    // The kind, one flag byte, then the encrypted text. The flag is added as a char: the
    // transfer's zero flag written as a string "\0" would add nothing at all.
    seed("stream_receive", "text", be32(STREAM_TEXT) + '\x01' + streamString(enc));
    seed("stream_receive", "media-sync", be32(STREAM_MEDIA_SYNC));
    // a.txt in one chunk; photos: 2024/a.jpg (3 bytes) and b.txt (2 bytes), then a stop.
    const QByteArray transfer = be32(STREAM_TRANSFER) + '\0' + streamString(json);
    // Lengths and order must follow the header: 5 for a.txt, then 3 and 2 for the files main() put
    // into the folder.
    seed("stream_receive", "transfer",
         transfer + be32(5) + "hello" + be32(3) + "jpg" + be32(2) + "bt");
    // Two of the five announced bytes, then the marker where the length of the next chunk would
    // stand.
    seed("stream_receive", "transfer-stopped", transfer + be32(2) + "he" + be32(STOP_MARKER));
    // The flag is 1 here instead of 0. The five bytes fill the announced length of a.txt, and the
    // stream ends before the folder's files.
    seed("stream_receive", "scrambled",
         be32(STREAM_TRANSFER) + '\x01' + streamString(json) + be32(5) + "\x10\x20\x30\x40\x50");
}

void legacy() {
    LFile file;
    file.setFileName(QStringLiteral("a.txt"));
    file.setFileSize(5);
    LFile folder;
    folder.setFileName(QStringLiteral("photos"));
    folder.setIsDirectory(true);
    // Size 3 and one file inside agree with the single child record and its "abc" in the
    // connection below.
    folder.setFileSize(3);
    folder.setSubFileCount(1);
    Record fileEntry, folderEntry;
    LegacyWire::writeEntryRecord(*fileEntry, file);
    LegacyWire::writeEntryRecord(*folderEntry, folder);
    // Whole records for the connection. The legacy_entry seeds lose the header, because that
    // target puts room for one in front of its input itself.
    const QByteArray fileRecord = fileEntry.dataOnly(), folderRecord = folderEntry.dataOnly();
    seed("legacy_entry", "file", fileRecord.mid(DataEnc::headerSize()));
    seed("legacy_entry", "folder", folderRecord.mid(DataEnc::headerSize()));
    // Put together field by field instead of through writeEntryRecord(), so the order of these
    // calls is the layout of the record.
    Record media;
    media->putLong(1200).putString(std::string("IMG_0001.jpg")).putInt(LFile::FILE_TYPE_MEDIA);
    media->putString(std::string()).putLong(42);
    seed("legacy_entry", "media", media.dataOnly().mid(DataEnc::headerSize()));

    // The connection: the magic, then records in clear.
    Record offer;
    makeDataEnc(desktop(), &*offer);
    offer->putBool(false);
    // The count is the number of entry records that follow: a.txt and photos.
    const QByteArray offerOf2 = offer.bytes(CMD_FILE_OFFER, 2);
    Record child;
    LegacyWire::writeFolderFileRecord(*child, 3, QStringLiteral("/photos/b.txt"));
    // Both entry records come before any content. Then a.txt follows as one chunk and an end, and
    // the folder's file as its own record, a chunk and an end.
    seed("connection", "offer",
         magic + offerOf2 + fileRecord + folderRecord + chunkRecord(CHUNK_DATA, "hello") +
             chunkRecord(CHUNK_END_OK, {}) + child.dataOnly() + chunkRecord(CHUNK_DATA, "abc") +
             chunkRecord(CHUNK_END_OK, {}));
    // Same offer fields with the count rewritten to 1. Three of the five bytes arrive before the
    // failing end.
    seed("connection", "offer-failed",
         magic + offer.bytes(CMD_FILE_OFFER, 1) + fileRecord + chunkRecord(CHUNK_DATA, "hel") +
             chunkRecord(CHUNK_END_FAIL, {}));
    Record longText;
    makeUdpDataEnc(desktop(), &*longText);
    // 800 characters make at least 1600 of hexadecimal, which still fits the Record's buffer.
    longText->putString(mUtils::encMessage(QString(800, QLatin1Char('x')), chatKey).toStdString());
    seed("connection", "long-text", magic + longText.bytes(CMD_LONG_TEXT, 0));
    Record query;
    makeDataEnc(desktop(), &*query);
    // Three numbers, matching the count of 3 in the header below.
    query->putLong(5).putLong(6).putLong(7);
    seed("connection", "media-query", magic + query.bytes(CMD_MEDIA_QUERY, 3));
    // No magic in front: this connection opens with an HTTP request line, its method in lower
    // case.
    seed("connection", "browser", "get / HTTP/1.1\r\nHost: 192.168.1.10:5856\r\n\r\n");
}

void web() {
    // Carries its own line end, so the "\r\n" after it in a request is the empty line that closes
    // the headers.
    const QByteArray host = "Host: 192.168.1.10:5856\r\n";
    seed("http", "index", "GET / HTTP/1.1\r\n" + host + "\r\n");
    // The name a comes twice, b is one character in three escaped bytes, and the range has no end.
    seed("http", "params",
         "GET /params?a=1&b=%E4%BD%A0&a=2 HTTP/1.1\r\n" + host + "Range: bytes=100-\r\n\r\n");
    seed("http", "post",
         "POST /echo HTTP/1.1\r\n" + host +
             "Content-Length: 11\r\nContent-Type: text/plain\r\n\r\nhello world");
    // The length is taken from part.size() below, so this body can be edited freely, but its
    // delimiter must remain "--" plus the boundary named in the request.
    const QByteArray part = "--xyz\r\nContent-Disposition: form-data; name=\"file\"; "
                            "filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
                            "--xyz--\r\n";
    seed("http", "upload",
         "POST /upload HTTP/1.1\r\n" + host +
             "Content-Type: multipart/form-data; boundary=xyz\r\n"
             "Content-Length: " +
             QByteArray::number(part.size()) + "\r\n\r\n" + part);
    // A masked text frame "hi", then a close.
    seed("http", "websocket",
         "GET /ws HTTP/1.1\r\n" + host +
             "Upgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
             "Sec-WebSocket-Version: 13\r\n\r\n"
             "\x81\x82\x01\x02\x03\x04\x69\x6b" +
             QByteArray("\x88\x80\x01\x02\x03\x04", 6));
    // A lone header line without a request, with an IPv6 address in brackets so that its colons
    // stay apart from the one before the port.
    seed("http", "host-v6", "Host: [FE80::1]:5856");
    seed("url", "chinese", "%E4%BD%A0%E5%A5%BD");
    // Holds both a plus sign and %20; the query value decodes to "../y".
    seed("url", "plus-and-space", "/file/a+b%20c.txt?x=%2e%2e%2Fy");
    // Two bytes of a three-byte character, an escape that is not hexadecimal, and a percent sign
    // with nothing after it.
    seed("url", "broken", "%E4%BD%zz%");
    const QByteArray key = chatKey.toUtf8();
    // One byte of length, the key, then the sealed text. The length has to fit that single byte;
    // here it is 11.
    seed("message", "hello",
         char(key.size()) + key + mUtils::encMessage(QStringLiteral("hello"), chatKey));
    seed("message", "long",
         char(key.size()) + key + mUtils::encMessage(QString(100, QChar(0x4f60)), chatKey));
}

void names() {
    // Byte 0: bit 0 UTF-8 (else UTF-16), bit 1 make folders, bit 2 make a folder too.
    const char* utf8[] = {"a.txt",       "photos/2024/a.jpg", "../x",
                          "/etc/passwd", "a\\..\\..\\b",      "link/x",
                          "top/tmp/x",   "file.txt/x",        "\xef\xbc\x8e\xef\xbc\x8e/x"};
    // Seeds are numbered by position, utf8-0 to utf8-8, so a name put in the middle renames those
    // after it. The names link, top and file.txt match what the receive_path target places in its
    // receive folder. The last name is two full-width full stops, which compatibility
    // normalisation would turn into "..".
    int n = 0;
    for (const char* name : utf8)
        seed("receive_path", qPrintable(QStringLiteral("utf8-%1").arg(n++)),
             QByteArray(1, char(0x07)) + name);
    // A lone surrogate and an embedded NUL, which need code units as they stand, then an ordinary
    // name outside ASCII.
    const QString wide[] = {QStringLiteral("a") + QChar(0xd800) + QStringLiteral(".txt"),
                            QStringLiteral("..") + QChar(0) + QStringLiteral("/x"),
                            QStringLiteral("照片/a.jpg")};
    n = 0;
    // The byte length is given explicitly, two per code unit, so the NUL does not cut the name
    // short. Units go out in this machine's byte order, as the target reads them.
    for (const QString& name : wide)
        seed("receive_path", qPrintable(QStringLiteral("utf16-%1").arg(n++)),
             QByteArray(1, char(0x06)) +
                 QByteArray(reinterpret_cast<const char*>(name.utf16()), name.size() * 2));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds CORPUS_DIR\n");
        return 2;
    }
    corpus = QString::fromLocal8Bit(argv[1]);
    // Removed with its contents when main() returns, so the header has to be built while this
    // object lives.
    QTemporaryDir dir;
    const QString photos = dir.path() + QStringLiteral("/photos");
    QDir().mkpath(photos + QStringLiteral("/2024"));
    // The sizes, 3 and 2 bytes, are announced by the header and sent again by stream(); change
    // them together.
    for (const auto& [name, bytes] : {std::pair{"/2024/a.jpg", "jpg"}, std::pair{"/b.txt", "bt"}}) {
        QFile f(photos + QLatin1String(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != qint64(qstrlen(bytes)))
            return 1;
    }
    // Runs first because it fills config; the photos folder above must be complete before header()
    // is called.
    records();
    greetings();
    stream(header(photos));
    legacy();
    web();
    names();
    std::printf("fuzz_seeds: %d seeds in %s\n", written, argv[1]);
    return 0;
}
