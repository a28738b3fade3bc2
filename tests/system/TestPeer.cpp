/*
 * Builds and parses the records of a small LAN protocol and drives them over real UDP and TCP
 * sockets opened inside a network namespace. Outgoing data is layered: the put functions append
 * big-endian fields, a device block and optional data become a record, and the record gets a magic
 * prefix, with scrambling for datagrams only. Incoming bytes take the reverse path through a
 * bounds-checked cursor, and a parser that fails returns nothing plus a reason. The constructor
 * binds two UDP sockets, which receive() polls together. listenTcp() has to succeed before
 * acceptOne() can return a connection. Network waits work against a deadline, so a silent partner
 * ends a call instead of hanging it.
 */
#include "tests/system/TestPeer.h"

#include <QDeadlineTimer>
#include <QStringDecoder>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint32 kMediaQuery = 1106;
constexpr qint32 kLongText = 1105;

// After the device block these commands carry one length-prefixed ciphertext string and nothing
// more. A command in neither this set nor the next has its remaining bytes kept in trailing.
bool carriesText(qint32 command) {
    return command == 1004 || command == 1005 || command == 1105;
}
bool carriesBlockOnly(qint32 command) {
    return (command >= 1001 && command <= 1003) || command == 1006 || command == 1007;
}

std::optional<QString> strictUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder call returns a lazy object and decoding happens on conversion to QString.
    // Declaring s as auto would make hasError() run before a byte had been decoded.
    QString s = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return s;
}

// A big-endian cursor that refuses, with a reason, to read past the end.
class Reader {
public:
    // Keeps only a view, so the caller's bytes must outlive the reader.
    explicit Reader(QByteArrayView bytes) : bytes(bytes) {}
    qsizetype left() const { return bytes.size() - pos; }
    QByteArrayView rest() const { return bytes.sliced(pos); }
    QString error;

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
    bool byte(qint8& v, const char* field) {
        if (!need(1, field))
            return false;
        v = qint8(bytes[pos++]);
        return true;
    }
    // The length is signed on the wire, so a negative value is refused before slicing. A prefix of
    // 10 with 6 bytes left fails as "string of 10 bytes, 6 left". By then the cursor has passed
    // the prefix, so a reader that failed should not be used further. On success v owns a copy.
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
        const std::optional<QString> s = strictUtf8(utf8);
        if (!s)
            return fail(QString("%1: not valid UTF-8").arg(field));
        v = *s;
        return true;
    }
    // Returns false so that callers can record the reason and leave in one statement.
    bool fail(const QString& why) {
        error = why;
        return false;
    }

private:
    // Compares against what is left and does not move the cursor, so a refused fixed-size read
    // consumes nothing.
    bool need(qsizetype n, const char* field) {
        if (left() >= n)
            return true;
        return fail(QString("%1: needs %2 bytes, %3 left").arg(field).arg(n).arg(left()));
    }
    QByteArrayView bytes;
    qsizetype pos = 0;
};

// The order is the wire order and must match deviceBlock(). The chain stops at the first failure,
// so the error names that field, while fields read earlier are already stored in d. With all three
// strings empty a block takes 29 bytes: seven 4-byte integers or lengths and one byte.
bool readBlock(Reader& r, TestPeer::DeviceBlock& d) {
    return r.int32(d.port, "port") && r.text(d.ip, "ip") && r.text(d.name, "name") &&
           r.int32(d.mode, "mode") && r.text(d.identifier, "identifier") &&
           r.int32(d.dataVersion, "dataVersion") && r.int32(d.battery, "battery") &&
           r.byte(d.charge, "charge");
}

// T cannot be deduced from the arguments, so callers name it.
template <typename T> std::optional<T> reject(QString* error, const QString& why) {
    if (error)
        *error = why;
    return std::nullopt;
}

// AES-256 reads exactly 32 key bytes. "abc" gives 3 bytes and 29 zeros; a 40-byte key loses its
// last 8. The cut counts bytes, not characters.
QByteArray aesKey(const QString& key) {
    QByteArray k = key.toUtf8().left(32);
    k.append(32 - k.size(), '\0');
    return k;
}

// ECB takes no initialisation vector, hence the null argument. OpenSSL's default PKCS7 padding
// stays on in both directions.
std::optional<QByteArray> aes256Ecb(bool encrypt, QByteArrayView in, const QString& key) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    const QByteArray k = aesKey(key);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr,
                                  reinterpret_cast<const unsigned char*>(k.constData()), nullptr,
                                  encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // Padding adds 1 to 16 bytes: 5 bytes encrypt to 16, and 16 encrypt to 32. The extra block
    // leaves room for that.
    QByteArray out(in.size() + 16, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int n = 0;
    int tail = 0;
    // When decrypting, the final call fails on bad padding or an incomplete block, which is how a
    // wrong key usually shows up.
    if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(in.data()),
                         int(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1)
        return std::nullopt;
    out.resize(n + tail);
    return out;
}

sockaddr_in socketAddress(const QString& ip, quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.toLatin1().constData(), &a.sin_addr);
    return a;
}

// poll() also reports errors and hang-ups, so true means only that the next call will not block.
// Callers learn the actual outcome from recv, send or SO_ERROR. A timeout and a failed poll both
// give false.
bool waitFd(int fd, short events, const QDeadlineTimer& deadline) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, int(deadline.remainingTime())) > 0;
}

// Appends until end of stream, an error or the deadline. Bytes gathered before a timeout are kept,
// and closedByPeer then stays false, which lets a test tell a closed connection from one still
// open.
void readUntilClosed(int fd, const QDeadlineTimer& deadline, TestPeer::TcpReply& reply) {
    char buf[65536];
    while (!deadline.hasExpired() && waitFd(fd, POLLIN, deadline)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            reply.bytes.append(buf, n);
        } else if (n == 0 || errno != EINTR) {
            reply.closedByPeer = true;
            return;
        }
    }
}

bool writeAll(int fd, QByteArrayView bytes, const QDeadlineTimer& deadline) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (deadline.hasExpired() || !waitFd(fd, POLLOUT, deadline))
            return false;
        // Without MSG_NOSIGNAL, writing to a connection the other side has closed would raise
        // SIGPIPE and end the test process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        // send() may take only part of the data. An interrupted or would-block result of -1 counts
        // as 0, so the loop waits and tries the same bytes again.
        done += std::max<ssize_t>(n, 0);
    }
    return true;
}

QString broadcastOf(const QString& ip, int prefix) {
    quint32 a = 0;
    ::inet_pton(AF_INET, ip.toLatin1().constData(), &a);
    // Shifting a 32-bit value by 32 is undefined, so prefix 32 is handled apart and yields the
    // address itself.
    const quint32 host = prefix >= 32 ? 0 : (0xFFFFFFFFu >> prefix);
    const quint32 b = htonl(ntohl(a) | host);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &b, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

// --- DeviceBlock ---

QString TestPeer::DeviceBlock::uuid() const {
    // "abcd-4" gives "abcd"; an identifier without a dash comes back whole.
    return identifier.section('-', 0, 0);
}

// "abcd-4" gives 4 and "abcd" falls back to dataVersion. "abcd-4-5" gives 0, because everything
// after the first dash is converted as one number.
int TestPeer::DeviceBlock::version() const {
    if (!identifier.contains('-'))
        return dataVersion;
    return identifier.section('-', 1).toInt(); // 0 when it is not a number
}

// --- Building ---

void TestPeer::putInt(QByteArray& out, qint32 v) {
    // 1105 is 0x451 and is written as 00 00 04 51, whatever the byte order of the host.
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

void TestPeer::putLong(QByteArray& out, qint64 v) {
    char b[8];
    qToBigEndian(v, b);
    out.append(b, 8);
}

void TestPeer::putByte(QByteArray& out, quint8 v) {
    out.append(char(v));
}

// The prefix counts UTF-8 bytes, so it can exceed the number of characters.
void TestPeer::putString(QByteArray& out, const QByteArray& utf8) {
    putInt(out, qint32(utf8.size()));
    out.append(utf8);
}

// Field order must stay in step with readBlock(). A charge of -1 travels as 0xFF and is read back
// as -1.
QByteArray TestPeer::deviceBlock(const DeviceBlock& d) {
    QByteArray out;
    putInt(out, d.port);
    putString(out, d.ip.toUtf8());
    putString(out, d.name.toUtf8());
    putInt(out, d.mode);
    putString(out, d.identifier.toUtf8());
    putInt(out, d.dataVersion);
    putInt(out, d.battery);
    putByte(out, quint8(d.charge));
    return out;
}

// The length covers data alone, not the 12 header bytes. count is written as given and not
// compared with data.
QByteArray TestPeer::record(qint32 command, qint32 count, const QByteArray& data) {
    QByteArray out;
    putInt(out, command);
    putInt(out, count);
    putInt(out, qint32(data.size()));
    return out + data;
}

// The quint8 casts make the arithmetic wrap: 0x00 becomes 0xFF, then 0xA5 after the XOR.
// unscramble() turns 0xA5 into 0xFF and, adding 1, back into 0x00. The two steps must be undone in
// reverse order.
QByteArray TestPeer::scramble(QByteArray bytes) {
    for (char& c : bytes)
        c = char(quint8(quint8(c) - 1) ^ kScrambleKey);
    return bytes;
}

QByteArray TestPeer::unscramble(QByteArray bytes) {
    for (char& c : bytes)
        c = char(quint8((quint8(c) ^ kScrambleKey) + 1));
    return bytes;
}

// The magic stays in clear, so parseDatagram() can check it before unscrambling the rest.
QByteArray TestPeer::datagram(const QByteArray& clearRecord) {
    return QByteArray(kMagic) + scramble(clearRecord);
}

QByteArray TestPeer::tcpFrame(const QByteArray& clearRecord) {
    return QByteArray(kMagic) + clearRecord;
}

// An empty text still encrypts to one block of padding, 32 hex digits. An empty result therefore
// means that encryption failed.
QByteArray TestPeer::encMessage(const QString& text, const QString& key) {
    return aes256Ecb(true, text.toUtf8(), key).value_or(QByteArray()).toHex();
}

std::optional<QString> TestPeer::decMessage(QByteArrayView hex, const QString& key) {
    // One 16-byte block is 32 hex digits, and even an empty text fills one block, so empty input
    // is refused too.
    if (hex.isEmpty() || hex.size() % 32 != 0)
        return std::nullopt;
    // QByteArray::fromHex() skips characters that are not hexadecimal, so bad input has to be
    // caught before it. Uppercase digits are refused as well.
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    const std::optional<QByteArray> plain =
        aes256Ecb(false, QByteArray::fromHex(hex.toByteArray()), key);
    if (!plain)
        return std::nullopt;
    return strictUtf8(*plain);
}

// --- Parsing ---

std::optional<TestPeer::Message>
TestPeer::parseRecord(QByteArrayView bytes, const std::optional<QString>& key, QString* error) {
    // The header reader sees at most 12 bytes, and the minimum keeps first() within short input.
    // With 7 bytes, command is read and count fails with 3 left.
    Reader header(bytes.first(std::min<qsizetype>(bytes.size(), kHeaderSize)));
    Message m;
    qint32 length = 0;
    if (!header.int32(m.command, "command") || !header.int32(m.count, "count") ||
        !header.int32(length, "length"))
        return reject<Message>(error, "header: " + header.error);
    // Cannot be negative here, since the three header reads have shown that 12 bytes exist. A
    // negative length field therefore never matches.
    const qsizetype present = bytes.size() - kHeaderSize;
    if (length != present)
        return reject<Message>(
            error, QString("length field says %1, %2 data bytes present").arg(length).arg(present));

    Reader r(bytes.sliced(kHeaderSize));
    if (!readBlock(r, m.device))
        return reject<Message>(error, "device block: " + r.error);
    if (m.device.ip.isEmpty())
        return reject<Message>(error, "device block: empty address");
    if (carriesText(m.command)) {
        if (!r.raw(m.cipherText, "text"))
            return reject<Message>(error, r.error);
        // A text that does not decrypt does not reject the record: m.text stays empty while
        // cipherText holds what arrived. Callers that passed a key must check text themselves.
        if (key)
            m.text = decMessage(m.cipherText, *key);
    }
    if (carriesText(m.command) || carriesBlockOnly(m.command)) {
        if (r.left() != 0)
            return reject<Message>(
                error, QString("%1 unexpected bytes after the last field").arg(r.left()));
    } else {
        m.trailing = r.rest().toByteArray();
    }
    return m;
}

std::optional<TestPeer::Message>
TestPeer::parseDatagram(QByteArrayView bytes, const std::optional<QString>& key, QString* error) {
    // The smallest datagram accepted for parsing is 16 bytes, 4 of magic and 12 of header.
    if (bytes.size() < 4 + kHeaderSize)
        return reject<Message>(error, QString("datagram of %1 bytes").arg(bytes.size()));
    if (!bytes.startsWith(QByteArrayView(kMagic)))
        return reject<Message>(error, "no magic");
    // parseRecord() takes a view of this temporary. It lives until the full expression ends, and
    // the returned Message holds copies, so nothing dangles.
    return parseRecord(unscramble(bytes.sliced(4).toByteArray()), key, error);
}

std::optional<TestPeer::Message>
TestPeer::parseTcpRecord(QByteArrayView bytes, const std::optional<QString>& key, QString* error) {
    if (!bytes.startsWith(QByteArrayView(kMagic)))
        return reject<Message>(error, "no preamble");
    // A frame that is too short needs no check here; parseRecord() rejects it with the name of the
    // header field that did not fit.
    return parseRecord(bytes.sliced(4), key, error);
}

std::optional<QList<qint64>> TestPeer::parseMediaReply(QByteArrayView bytes, QString* error) {
    using Ids = QList<qint64>;
    Reader r(bytes);
    qint32 command = 0;
    qint32 count = 0;
    qint32 length = 0;
    if (!r.int32(command, "command") || !r.int32(count, "count") || !r.int32(length, "length"))
        return reject<Ids>(error, "header: " + r.error);
    if (command != kMediaQuery)
        return reject<Ids>(error, QString("command %1").arg(command));
    // Three ids need a length of 24. The product is computed in 64 bits because a count of
    // 536870912 times 8 would wrap to 0 in 32 bits and could match an empty body.
    if (length != r.left() || count < 0 || qint64(count) * 8 != length)
        return reject<Ids>(error, QString("count %1 and length %2 with %3 data bytes")
                                      .arg(count)
                                      .arg(length)
                                      .arg(r.left()));
    Ids ids;
    for (qint32 i = 0; i < count; ++i) {
        qint64 id = 0;
        // The result can be ignored, since the check above proved that 8 bytes remain for each id.
        r.int64(id, "id");
        ids << id;
    }
    return ids;
}

// --- The peer ---

TestPeer::Fd& TestPeer::Fd::operator=(Fd&& o) noexcept {
    // Without the self-check, a self-move would close the descriptor and then keep its stale
    // number. The exchange leaves -1 in the source, so its destructor closes nothing.
    if (this != &o) {
        if (fd >= 0)
            ::close(fd);
        fd = std::exchange(o.fd, -1);
    }
    return *this;
}

TestPeer::Fd::~Fd() {
    if (fd >= 0)
        ::close(fd);
}

// bindUdp() reads ns and port, so they are set before it runs. If the second bind throws, the
// members already built are destroyed, which closes the first socket.
TestPeer::TestPeer(const Netns::Host& host, int adapter, quint16 udpPort)
    : ns(host.ns), port(udpPort) {
    const Netns::Adapter& a = host.adapters.at(adapter);
    me.ip = a.ip;
    me.name = "testpeer-" + a.ip;
    // Id128 gives 32 hex digits without dashes. That matters because uuid() cuts the identifier at
    // its first dash.
    me.identifier = QUuid::createUuid().toString(QUuid::Id128);
    bcastIp = broadcastOf(a.ip, a.prefix);
    unicastFd = bindUdp(me.ip, false);
    broadcastFd = bindUdp(bcastIp, true);
}

TestPeer::~TestPeer() = default;

// Options must be set before bind() to affect it. Only the broadcast socket asks for address
// reuse, so several peers on one subnet address can share it, while a second unicast bind to the
// same address and port fails. SO_BROADCAST is what permits sending to a broadcast address.
TestPeer::Fd TestPeer::bindUdp(const QString& address, bool shared) const {
    Fd s(Netns::Lab::openSocket(ns, AF_INET, SOCK_DGRAM));
    const int on = 1;
    const sockaddr_in at = socketAddress(address, port);
    if (s.fd < 0 || ::setsockopt(s.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        (shared && ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
        ::bind(s.fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
        throw std::runtime_error(QString("test peer cannot bind %1:%2 in %3")
                                     .arg(address)
                                     .arg(port)
                                     .arg(ns)
                                     .toStdString());
    return s;
}

// Works on a copy, so the stored identity keeps its bare identifier. With the default version 4,
// "abcd" is sent as "abcd-4".
TestPeer::DeviceBlock TestPeer::udpBlock() const {
    DeviceBlock b = me;
    if (protocolVersion >= 0)
        b.identifier += "-" + QString::number(protocolVersion);
    return b;
}

TestPeer::DeviceBlock TestPeer::tcpBlock() const {
    return me;
}

QByteArray TestPeer::discoveryDatagram(qint32 command) const {
    return datagram(record(command, 0, deviceBlock(udpBlock())));
}

QByteArray TestPeer::textDatagram(qint32 command, const QString& text, const QString& key) const {
    QByteArray data = deviceBlock(udpBlock());
    putString(data, encMessage(text, key));
    return datagram(record(command, 0, data));
}

QByteArray TestPeer::longTextRecord(const QString& text, const QString& key) const {
    QByteArray data = deviceBlock(tcpBlock());
    putString(data, encMessage(text, key));
    return tcpFrame(record(kLongText, 0, data));
}

// count is the number of ids, and each adds 8 bytes after the block. The reply read by
// parseMediaReply() has no block.
QByteArray TestPeer::mediaQueryRecord(const QList<qint64>& ids) const {
    QByteArray data = deviceBlock(tcpBlock());
    for (qint64 id : ids)
        putLong(data, id);
    return tcpFrame(record(kMediaQuery, qint32(ids.size()), data));
}

// Sends through the unicast socket, so receivers see this peer's own address and discovery port as
// the source, even for a broadcast.
bool TestPeer::sendTo(const QByteArray& bytes, const QString& toIp, quint16 toPort) const {
    const sockaddr_in to = socketAddress(toIp, toPort ? toPort : port);
    const ssize_t n = ::sendto(unicastFd.fd, bytes.constData(), bytes.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n == bytes.size();
}

std::optional<TestPeer::Datagram> TestPeer::receive(int timeoutMs) {
    pollfd fds[2] = {{unicastFd.fd, POLLIN, 0}, {broadcastFd.fd, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0)
        return std::nullopt;
    // When both sockets are ready the unicast one is read first; the broadcast datagram stays
    // queued for the next call.
    const bool viaBroadcast = !(fds[0].revents & POLLIN);
    char buf[65536];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // MSG_DONTWAIT keeps the call from blocking if the datagram poll() announced is gone by the
    // time it is read.
    const ssize_t n = ::recvfrom(viaBroadcast ? broadcastFd.fd : unicastFd.fd, buf, sizeof buf,
                                 MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return Datagram{QByteArray(buf, n), QString::fromLatin1(text), ntohs(from.sin_port),
                    viaBroadcast};
}

std::optional<TestPeer::Message> TestPeer::waitFor(qint32 command, const QString& fromIp,
                                                   int timeoutMs,
                                                   const std::optional<QString>& key) {
    // One deadline covers the whole wait, so skipped datagrams do not extend it.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const std::optional<Datagram> d = receive(int(deadline.remainingTime()));
        if (!d)
            return std::nullopt;
        // Our own broadcasts can loop back to the broadcast socket and must not count as an
        // answer.
        if (d->fromIp == me.ip || (!fromIp.isEmpty() && d->fromIp != fromIp))
            continue;
        QString why;
        std::optional<Message> m = parseDatagram(d->bytes, key, &why);
        if (!m) {
            // Checked before the command is compared, so a malformed datagram from the named
            // sender fails the test whatever it was meant to carry. With no sender named, such
            // datagrams are skipped silently. ADD_FAILURE() is non-fatal, so the wait goes on.
            if (!fromIp.isEmpty())
                ADD_FAILURE() << "malformed datagram from " << fromIp.toStdString() << ": "
                              << why.toStdString() << "\n  " << d->bytes.toHex(' ').toStdString();
            continue;
        }
        if (m->command != command)
            continue;
        m->fromIp = d->fromIp;
        m->fromPort = d->fromPort;
        m->broadcast = d->broadcast;
        return m;
    }
    return std::nullopt;
}

void TestPeer::drain() {
    // Stops at the first empty poll. The limit of 10000 ends the loop even if a sender keeps the
    // queue filled.
    for (int i = 0; i < 10000 && receive(0); ++i) {
    }
}

TestPeer::TcpReply TestPeer::tcpExchange(const QString& toIp, quint16 toPort,
                                         const QByteArray& bytes, int timeoutMs,
                                         bool halfClose) const {
    const QDeadlineTimer deadline(timeoutMs);
    TcpReply reply;
    // Non-blocking, so connect() returns at once with EINPROGRESS and the deadline governs the
    // handshake too.
    Fd s(Netns::Lab::openSocket(ns, AF_INET, SOCK_STREAM | SOCK_NONBLOCK));
    // Port 0 lets the kernel choose the source port while the address stays ours.
    const sockaddr_in from = socketAddress(me.ip, 0);
    const sockaddr_in to = socketAddress(toIp, toPort);
    if (s.fd < 0 || ::bind(s.fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
        return reply;
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
        errno != EINPROGRESS)
        return reply;
    // A refused connection also makes the socket writable, so only SO_ERROR tells whether the
    // handshake succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    if (!waitFd(s.fd, POLLOUT, deadline) ||
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        return reply;
    reply.connected = true;
    // A refused write still leaves the answer worth reading.
    if (writeAll(s.fd, bytes, deadline) && halfClose)
        ::shutdown(s.fd, SHUT_WR);
    readUntilClosed(s.fd, deadline, reply);
    return reply;
}

bool TestPeer::listenTcp() {
    Fd s(Netns::Lab::openSocket(ns, AF_INET, SOCK_STREAM | SOCK_NONBLOCK));
    const int on = 1;
    // The port is read from the identity at this moment, so a change to it must come before this
    // call.
    const sockaddr_in at = socketAddress(me.ip, quint16(me.port));
    if (s.fd < 0 || ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(s.fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(s.fd, 16) != 0)
        return false;
    // Assigned only once listening works; after a failure the previous listenFd is left as it was.
    listenFd = std::move(s);
    return true;
}

TestPeer::TcpReply TestPeer::acceptOne(int timeoutMs) {
    // Accepting and reading share this one time limit, so a late connection has less time left to
    // deliver its bytes.
    const QDeadlineTimer deadline(timeoutMs);
    TcpReply reply;
    if (listenFd.fd < 0 || !waitFd(listenFd.fd, POLLIN, deadline))
        return reply;
    // On Linux an accepted socket does not inherit the listener's non-blocking flag, so it is
    // requested again here.
    Fd c(::accept4(listenFd.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (c.fd < 0)
        return reply;
    reply.connected = true;
    readUntilClosed(c.fd, deadline, reply);
    return reply;
}
