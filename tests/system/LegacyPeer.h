#pragma once

#include "tests/system/Netns.h"
#include "tests/system/TestPeer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// A first-generation peer (an old phone application) on the Lab network that sends and receives
// files over the legacy chunk protocol. Like TestPeer it is written against the wire format
// alone and shares no code with the program, so what it accepts is what the format allows, not
// what the program happens to write. Every violation it meets ends the conversation, and
// lastError() says which rule was broken.
//
// The static functions are pure (bytes in, bytes out) so that they can be checked without a
// network; the conversations use them and add only the socket.
class LegacyPeer {
public:
    static constexpr qint32 kOffer = 1101, kAccept = 1102, kRefuse = 1103;
    static constexpr quint8 kChunkData = 1, kChunkEndOk = 2, kChunkEndFail = 3;
    static constexpr quint8 kFileDone = 2, kAckContinue = 5, kAckCancel = 6;
    static constexpr qint32 kTypePicture = 3001, kTypeVideo = 3002, kTypeOther = 3003,
                            kTypeFolder = 3004;
    // The receiver's record buffer is 2 MiB and holds the header too.
    static constexpr qint32 kMaxData = 2 * 1024 * 1024 - TestPeer::kHeaderSize;

    struct Received {
        QString name;
        QString path;
        qint64 size = 0; // as announced in the offer
        bool ok = false;
        // What actually travelled, for the checks of the chunk sequence.
        qint64 bytes = 0;    // payload bytes that arrived (for a folder: of all its files)
        int chunks = 0;      // data chunks (for a folder: of all its files)
        int end = 0;         // byte command that ended the last file (2, 3), 0 when none came
        int filesStored = 0; // folder files opened on disk
    };

    // One offered entry as it travelled.
    struct Entry {
        qint64 size = 0;
        QString name;
        qint32 type = 0;
        QByteArray reserved;  // the string after the type code; empty from a well-behaved sender
        qint32 fileCount = 0; // folders only
        qint64 mediaId = -1;  // pictures and videos, when the sender adds it
    };
    struct Offer {
        qint32 count = 0;
        TestPeer::DeviceBlock device;
        bool scrambled = false;
        std::vector<Entry> entries;
    };

    // What this peer's sender made of one of its entries.
    struct Sent {
        QString name;
        qint64 size = 0;
        qint64 bytes = 0;             // payload bytes written
        bool ok = false;              // every byte went and the end record said so
        bool cancelledByPeer = false; // the receiver answered a chunk with 6
        int closingByte = -1;         // what the receiver wrote after the entry
    };

    // A file below a folder on its way: where it comes from and how it is announced.
    struct SourceFile {
        QString path;
        QString relative; // "/" + folder name + "/..." for folder files, empty for single files
        qint64 size = 0;
    };
    struct Source {
        QString name;
        bool folder = false;
        qint64 size = 0;
        std::vector<SourceFile> files;
    };

    // --- Wire format (pure) ---
    static QByteArray header(qint32 command, qint32 count, qint32 length);
    static QByteArray offerRecord(const TestPeer::DeviceBlock& device, qint32 count,
                                  bool scrambled);
    static QByteArray entryRecord(const Entry& entry);
    static QByteArray folderFileRecord(qint64 size, const QByteArray& relativePath);
    static QByteArray chunkRecord(quint8 byteCommand, const QByteArray& payload);
    // ((b - 1) mod 256) XOR (position mod 256) byte by byte, position counting from the file's
    // first byte; unscramble undoes it.
    static void scramble(QByteArray& payload, qint64 position);
    static void unscramble(QByteArray& payload, qint64 position);
    // Strict parsers of a record's data (header excluded): nothing unless every byte is used.
    static std::optional<Offer> parseOffer(qint32 count, QByteArrayView data,
                                           QString* error = nullptr);
    static std::optional<Entry> parseEntry(QByteArrayView data, QString* error = nullptr);
    static std::optional<std::pair<qint64, QString>> parseFolderFile(QByteArrayView data,
                                                                     QString* error = nullptr);
    // Whether a folder file's path is one this peer may store: below "/" + folder + "/" with no
    // "." or ".." step and no empty step.
    static bool relativePathInside(const QString& relative, const QString& folder);
    // Files and folders on disk as they are offered: folder files sorted by path, empty
    // folders left out (only files travel).
    static std::optional<std::vector<Source>> collect(const QStringList& paths);

    // --- A peer on the Lab network ---
    // A first-generation peer at host's address; stores received files under `folder`.
    LegacyPeer(const Netns::Host& host, QString folder, quint16 port = 5856);
    ~LegacyPeer();
    LegacyPeer(const LegacyPeer&) = delete;
    LegacyPeer& operator=(const LegacyPeer&) = delete;

    const QString& ip() const { return me.ip; }
    quint16 port() const { return quint16(me.port); }
    // Who this peer claims to be (dataVersion 3, a bare identifier). Editable.
    TestPeer::DeviceBlock& identity() { return me; }

    bool listen(); // TCP listener at its address:port, inside its namespace
    // Serves one incoming connection carrying an offer (1101): answers accept/refuse, stores
    // every file (folder files under their relative paths), answers each chunk with 5, or with 6
    // once `cancelAfterBytes` payload bytes of the first entry arrived; returns what arrived,
    // one item per offered entry (nothing on a broken rule or when the time ran out).
    std::optional<std::vector<Received>> serveOne(bool accept, int timeoutMs,
                                                  std::optional<qint64> cancelAfterBytes = {});
    // Sends files and folders (paths on disk) to ip:port as a first-generation sender, with or
    // without scrambling; returns the reply command (1102/1103) or -1; `stopAfterBytes` makes
    // the sender stop the first entry after that many bytes with CHUNK_END_FAIL.
    int sendFiles(const QString& ip, quint16 port, const QStringList& paths, bool scramble,
                  int timeoutMs, std::optional<qint64> stopAfterBytes = {});
    // Every entry the next sendFiles() offers claims this size, whatever it holds: a sender
    // that lies about its sizes (nothing: the true ones).
    void claimSizes(std::optional<qint64> size) { claimed = size; }
    // Raw conversation for hostile tests: writes bytes, shuts its sending side, then reads
    // until close or timeout.
    TestPeer::TcpReply raw(const QString& ip, quint16 port, const QByteArray& bytes, int timeoutMs);

    // The last offer that serveOne() read, the outcome of each entry of the last sendFiles(),
    // and why the last conversation broke off (empty when it did not).
    const Offer& lastOffer() const { return offer; }
    const std::vector<Sent>& lastSent() const { return sent; }
    const QString& lastError() const { return error; }

private:
    // Owns one descriptor.
    class Socket {
    public:
        Socket() = default;
        explicit Socket(int fd) : fd(fd) {}
        Socket(Socket&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
        Socket& operator=(Socket&& o) noexcept;
        Socket(const Socket&) = delete;
        Socket& operator=(const Socket&) = delete;
        ~Socket();
        int get() const { return fd; }

    private:
        int fd = -1;
    };
    class Connection;
    struct ChunkResult {
        qint64 bytes = 0;
        int chunks = 0;
        int end = 0;
        bool cancelled = false;
    };
    std::optional<ChunkResult> receiveChunks(Connection& c, const QString& target, qint64 announced,
                                             qint64 cancelAt, qint64 done);
    std::optional<Received> receiveFile(Connection& c, const Entry& e, qint64 cancelAt);
    std::optional<Received> receiveFolder(Connection& c, const Entry& e, qint64 cancelAt);
    std::optional<Offer> readOffer(Connection& c);
    bool sendChunks(Connection& c, const SourceFile& f, bool scramble, qint64 stopAt, Sent& s);
    bool sendEntry(Connection& c, const Source& e, bool scramble, qint64 stopAt, Sent& s);
    QString freeName(const QString& path) const;
    bool fail(const QString& why);

    QString ns;
    QString folder;
    TestPeer::DeviceBlock me;
    Socket listener;
    Offer offer;
    std::vector<Sent> sent;
    QString error;
    std::optional<qint64> claimed;
};
