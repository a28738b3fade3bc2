#pragma once

#include "tests/system/Netns.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// A stand-in for another copy on the LAN, written against the wire format alone so that it can
// judge what the program's own encoder writes: it shares no code with the program. It lives at
// one address of one Lab host and speaks discovery and text datagrams, first-generation TCP
// records, or any raw bytes a hostile-input test wants to throw.
//
// The static functions are pure (bytes in, bytes out) so they can be tested without a network.
// Parsers are strict: a record whose length field disagrees with the bytes present, a string
// running past the end, invalid UTF-8 or bytes left over after the known fields are rejected.
class TestPeer {
public:
    // Must equal RECORD_SCRAMBLE_KEY of the program (net/Commands.h); it is part of the
    // datagram format, so it is written down here again on purpose rather than included.
    static constexpr quint8 kScrambleKey = 0x5A;
    static constexpr quint16 kDefaultUdpPort = 4573;
    static constexpr int kHeaderSize = 12;
    static constexpr const char kMagic[] = "kzjw";

    // The sender description that opens most records, field for field as it travels.
    struct DeviceBlock {
        qint32 port = 5856;
        QString ip;
        QString name;
        qint32 mode = 1;
        QString identifier; // as written: "<id>-<version>" in datagrams, the bare id over TCP
        qint32 dataVersion = 3;
        qint32 battery = -1;
        qint8 charge = -1;
        bool operator==(const DeviceBlock&) const = default;

        // What a datagram reader makes of the identifier field: the part before "-", and the
        // number after it replacing dataVersion (0 when it is not a number).
        QString uuid() const;
        int version() const;
    };

    // A record that starts with a device block (everything but 1102, 1103, 2000 and the 1106
    // reply).
    struct Message {
        qint32 command = 0;
        qint32 count = 0;
        DeviceBlock device;
        QByteArray cipherText;       // 1004, 1005, 1105: the hexadecimal text as carried
        std::optional<QString> text; // cipherText decrypted under the key given to the parser
        QByteArray trailing;         // data after the block of commands not modelled here
        // Filled in by waitFor() only.
        QString fromIp;
        quint16 fromPort = 0;
        bool broadcast = false; // arrived at the subnet broadcast address, not at ours
    };

    struct Datagram {
        QByteArray bytes;
        QString fromIp;
        quint16 fromPort = 0;
        bool broadcast = false;
    };

    struct TcpReply {
        bool connected = false;
        bool closedByPeer = false; // end of stream (or reset) seen before the time ran out
        QByteArray bytes;          // everything read
    };

    // --- Building (pure) ---
    static void putInt(QByteArray& out, qint32 v);
    static void putLong(QByteArray& out, qint64 v);
    static void putByte(QByteArray& out, quint8 v);
    static void putString(QByteArray& out, const QByteArray& utf8);
    static QByteArray deviceBlock(const DeviceBlock& block);
    // Header plus data, in clear; the length field is the size of data.
    static QByteArray record(qint32 command, qint32 count, const QByteArray& data);
    // (b - 1) mod 256 XOR K on every byte, and its inverse.
    static QByteArray scramble(QByteArray bytes);
    static QByteArray unscramble(QByteArray bytes);
    static QByteArray datagram(const QByteArray& clearRecord); // magic + scrambled record
    static QByteArray tcpFrame(const QByteArray& clearRecord); // magic + record in clear

    // AES-256-ECB/PKCS7 under the key's UTF-8 bytes zero-filled or cut to 32, as lowercase hex.
    static QByteArray encMessage(const QString& text, const QString& key);
    // Nothing unless hex is lowercase hexadecimal of whole blocks that decrypt to valid padding
    // and valid UTF-8.
    static std::optional<QString> decMessage(QByteArrayView hex, const QString& key);

    // --- Parsing (pure); error, when given, receives the reason for a rejection ---
    static std::optional<Message> parseRecord(QByteArrayView clearRecord,
                                              const std::optional<QString>& key = {},
                                              QString* error = nullptr);
    static std::optional<Message> parseDatagram(QByteArrayView bytes,
                                                const std::optional<QString>& key = {},
                                                QString* error = nullptr);
    static std::optional<Message> parseTcpRecord(QByteArrayView bytes,
                                                 const std::optional<QString>& key = {},
                                                 QString* error = nullptr);
    // The answer to a media query: command 1106, count m, m longs; no preamble.
    static std::optional<QList<qint64>> parseMediaReply(QByteArrayView bytes,
                                                        QString* error = nullptr);

    // --- A peer on the Lab network ---
    // Binds the discovery port at the adapter's address and at its subnet broadcast address
    // (a socket bound to a unicast address never sees broadcasts). Throws std::runtime_error.
    explicit TestPeer(const Netns::Host& host, int adapter = 0, quint16 udpPort = kDefaultUdpPort);
    ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    const QString& ip() const { return me.ip; }
    const QString& broadcastIp() const { return bcastIp; }
    quint16 udpPort() const { return port; }
    // Who this peer claims to be; identifier is the bare id (32 random hex digits). Editable.
    DeviceBlock& identity() { return me; }
    const DeviceBlock& identity() const { return me; }
    // The number after "-" in datagram identifiers; negative leaves the "-" out.
    void setProtocolVersion(int v) { protocolVersion = v; }

    DeviceBlock udpBlock() const; // identity with "-<version>" appended to the identifier
    DeviceBlock tcpBlock() const; // identity as it is
    // 1001, 1002, 1003, 1006, 1007: the block and nothing else.
    QByteArray discoveryDatagram(qint32 command) const;
    // 1004, 1005: the block and the encrypted text.
    QByteArray textDatagram(qint32 command, const QString& text, const QString& key) const;
    // First-generation TCP frames (preamble included): 1105 long text, 1106 media query.
    QByteArray longTextRecord(const QString& text, const QString& key) const;
    QByteArray mediaQueryRecord(const QList<qint64>& ids) const;

    // Sends raw bytes as one datagram from our address (port 0 means the discovery port).
    bool sendTo(const QByteArray& bytes, const QString& toIp, quint16 toPort = 0) const;
    std::optional<Datagram> receive(int timeoutMs);
    // Waits for a well-formed record with this command from fromIp (any sender but ourselves
    // when empty), skipping others. A malformed datagram from fromIp fails the current test.
    std::optional<Message> waitFor(qint32 command, const QString& fromIp, int timeoutMs = 3000,
                                   const std::optional<QString>& key = {});
    void drain();

    // Connects from our address, writes bytes, then reads until the other side closes or the
    // time is up.
    // halfClose shuts our sending side after the bytes, for a listener that reads to the end.
    TcpReply tcpExchange(const QString& toIp, quint16 toPort, const QByteArray& bytes,
                         int timeoutMs = 3000, bool halfClose = false) const;
    // Listens at identity().port on our address, so the program can deliver long texts here.
    bool listenTcp();
    // Accepts one connection and reads it until it closes; connected is false if none came.
    TcpReply acceptOne(int timeoutMs = 3000);

private:
    struct Fd {
        int fd = -1;
        Fd() = default;
        explicit Fd(int f) : fd(f) {}
        Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
        Fd& operator=(Fd&& o) noexcept;
        ~Fd();
    };
    Fd bindUdp(const QString& address, bool shared) const;

    QString ns;
    QString bcastIp;
    quint16 port;
    DeviceBlock me;
    int protocolVersion = 4;
    Fd unicastFd;
    Fd broadcastFd;
    Fd listenFd;
};
