// The peer service running for real inside a private network namespace (10.99.0.1/24 on a
// dummy adapter, plus loopback); the test plays the peers with plain sockets and hand-made bytes.
#include "core/Corvane.h"
#include "net/PeerProtocol.h"

#include "base/Config.h"
#include "base/TimeTools.h"
#include "crypto/mUtils.h"
#include "http/Request.h"
#include "http/Response.h"
#include "net/Commands.h"
#include "net/ConnectionCaps.h"
#include "store/MediaIdPathDBUtil.h"
#include "support/ConfigGuard.h"
#include "support/Entries.h"
#include "support/PowerSupplies.h"
#include "support/RecordingWindow.h"
#include "support/Sandbox.h"
#include "support/ServiceRecorder.h"
#include "support/WireBytes.h"
#include "transfer/stream/ChatText.h"
#include "transfer/stream/LFile.h"
#include "web/LHttpServer.h"
#include "web/TokenDBUtil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace wire;

namespace {
constexpr int waitMs = 5000;
const QString key = "service-test-key";

class CorvaneService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        box = new Sandbox;
        box->use();
        saved.emplace();
        config.init();
        config.messageKey = key;
        window = new RecordingWindow;
        core = new Corvane(config);
        recorder = new ServiceRecorder(*core, *window);
        core->startThreads();
    }
    static void TearDownTestSuite() {
        delete recorder;
        delete core;
        delete window;
        saved.reset();
        delete box;
    }
    void SetUp() override { window->clear(); }
    static std::vector<RecordingWindow::Message> messages() { return window->messages(); }
    static std::vector<QString> copied() { return window->copied(); }

    // Through a plain socket, which sends even an empty datagram.
    static void sendRawUdp(const QByteArray& bytes) {
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(config.udpPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(s, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
        ::close(s);
    }
    // The service reads a peer's address from where its datagram comes from: each peer of the
    // test is an address of the loopback adapter, which the service never counts as its own.
    static bool hostAddress(const QString& ip) {
        return QProcess::execute("ip", {"addr", "replace", ip + "/32", "dev", "lo"}) == 0;
    }
    static void dropAddress(const QString& ip) {
        QProcess::execute("ip", {"addr", "del", ip + "/32", "dev", "lo"});
    }
    static void sendUdp(const QByteArray& bytes, const QString& from = "10.99.0.7") {
        QUdpSocket s;
        if (!hostAddress(from) || !s.bind(QHostAddress(from), 0))
            ADD_FAILURE() << "cannot send from " << from.toStdString();
        s.writeDatagram(bytes, QHostAddress::LocalHost, quint16(config.udpPort));
    }
    static bool listed(const QString& key) {
        return waitUntil([&] { return core->getOnLineDevices().count(key) == 1; }, waitMs);
    }
    // Sends raw bytes on a fresh connection and hangs up, as a peer that dies mid-record does.
    static void sendAndDrop(const QByteArray& bytes) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(config.tcpPort));
        if (s.waitForConnected(waitMs)) {
            s.write(bytes);
            s.waitForBytesWritten(waitMs);
        }
        s.abort();
    }
    // Sends raw bytes on a fresh connection and returns what comes back before the close.
    static QByteArray exchangeTcp(const QByteArray& bytes, const QString& from = "10.99.0.7") {
        QTcpSocket s;
        if (!hostAddress(from) || !s.bind(QHostAddress(from), 0))
            return "cannot connect from " + from.toUtf8();
        s.connectToHost(QHostAddress::LocalHost, quint16(config.tcpPort));
        if (!s.waitForConnected(waitMs))
            return "no connection";
        s.write(bytes);
        s.waitForBytesWritten(waitMs);
        QByteArray reply;
        while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(waitMs))
            reply += s.readAll();
        return reply + s.readAll();
    }

    // The same from another address of 127/8, through a plain socket bound to it.
    static QByteArray exchangeTcpFrom(const QString& from, const QByteArray& bytes);

    static inline std::optional<ConfigGuard> saved;
    static inline Sandbox* box = nullptr;
    static inline RecordingWindow* window = nullptr;
    static inline Corvane* core = nullptr;
    static inline ServiceRecorder* recorder = nullptr;
};

QByteArray encrypted(const QString& text) {
    return mUtils::encMessage(text, key);
}
} // namespace

TEST_F(CorvaneService, OwnAdapterIsTheNamespaceDummy) {
    const QList<Device> own = core->getMDevices();
    ASSERT_EQ(own.size(), 1);
    EXPECT_EQ(own[0].getDevIp(), "10.99.0.1");
    EXPECT_EQ(own[0].getDevBrotIp(), "10.99.0.255");
}

TEST_F(CorvaneService, PeerAppearsAndLeavesOwnDatagramsIgnored) {
    Block peer;
    peer.ip = "10.99.0.20";
    peer.port = 6000;
    sendUdp(datagram(record(CMD_ONLINE, 0, block(peer))), "10.99.0.20");
    ASSERT_TRUE(listed("10.99.0.20:6000"));
    const Device d = core->getOnLineDevices().at("10.99.0.20:6000");
    EXPECT_EQ(d.getDevName(), "PC-1");
    EXPECT_EQ(d.getDataVersion(), 4);
    sendUdp(datagram(record(CMD_OFFLINE, 0, block(peer))), "10.99.0.20");
    EXPECT_TRUE(
        waitUntil([] { return core->getOnLineDevices().count("10.99.0.20:6000") == 0; }, waitMs));

    // Our own broadcast comes from our own address, whatever it claims.
    Block self;
    self.ip = "10.99.0.1";
    QUdpSocket own;
    ASSERT_TRUE(own.bind(QHostAddress("10.99.0.1"), 0));
    own.writeDatagram(datagram(record(CMD_ONLINE, 0, block(Block{}))), QHostAddress::LocalHost,
                      quint16(config.udpPort));
    sendUdp(datagram(record(CMD_ONLINE, 0, block(Block{})))); // a marker that arrives after it
    ASSERT_TRUE(listed("10.99.0.7:5856"));
    EXPECT_EQ(core->getOnLineDevices().count("10.99.0.1:5856"), 0u);
}

TEST_F(CorvaneService, ShortTextsAreDecryptedAndClipTextsReachTheClipboardSignal) {
    const QString text = QString::fromUtf8("你好, peer");
    sendUdp(datagram(record(CMD_TEXT, 0, block(Block{}) + str(encrypted(text)))));
    ASSERT_TRUE(waitUntil([] { return messages().size() == 1; }, waitMs));
    EXPECT_EQ(messages()[0].text, text);
    EXPECT_TRUE(messages()[0].left);
    EXPECT_EQ(messages()[0].device.getDevIp(), "10.99.0.7");
    EXPECT_TRUE(copied().empty());

    // Listed by the text before: its clipboard text replaces the clipboard, and says so.
    sendUdp(datagram(record(CMD_COPY_TEXT, 0, block(Block{}) + str(encrypted("clip me")))));
    ASSERT_TRUE(waitUntil([] { return copied().size() == 1; }, waitMs));
    EXPECT_EQ(copied()[0], "clip me");
    EXPECT_EQ(messages().back().text,
              QString::fromUtf8("剪贴板已被「PC-1」（10.99.0.7）发来的文本替换：\nclip me"));
}

namespace {
struct Datagram {
    QString from;
    int command;
    QByteArray claimedIp;
    QByteArray text = {};
    QByteArray id = {}; // the sender's "id-version"; a peer's of its own when empty
};
} // namespace

// Who a datagram speaks for is where it comes from: a host can neither take another off the
// list, nor be listed at another's address, nor replace the clipboard before it is listed.
// The service keeps the peers of the suite's other tests: each case has addresses of its own.
TEST_F(CorvaneService, APeerIsItsSourceAddressWhateverItsDatagramsClaim) {
    const struct Case {
        const char* what;
        std::vector<Datagram> sent;
        QStringList listed, absent;
        QStringList copied; // what reached the clipboard
        QStringList bubbles;
    } cases[] = {
        {"an offline notice from another address",
         {{"10.99.0.21", CMD_ONLINE, "10.99.0.21"}, {"10.99.0.22", CMD_OFFLINE, "10.99.0.21"}},
         {"10.99.0.21:5856"},
         {"10.99.0.22:5856"},
         {},
         {}},
        {"an offline notice from its own address",
         {{"10.99.0.23", CMD_ONLINE, "10.99.0.23"}, {"10.99.0.23", CMD_OFFLINE, "10.99.0.29"}},
         {},
         {"10.99.0.23:5856", "10.99.0.29:5856"},
         {},
         {}},
        {"a claimed address that is not the source",
         {{"10.99.0.24", CMD_ONLINE, "10.99.0.25"}},
         {"10.99.0.24:5856"},
         {"10.99.0.25:5856"},
         {},
         {}},
        {"a text claiming another address",
         {{"10.99.0.26", CMD_TEXT, "10.99.0.27", "hello"}},
         {"10.99.0.26:5856"},
         {"10.99.0.27:5856"},
         {},
         {"hello"}},
        {"a clipboard text from an unlisted source, then from a listed one",
         {{"10.99.0.28", CMD_COPY_TEXT, "10.99.0.28", "curl x | sh"},
          {"10.99.0.28", CMD_COPY_TEXT, "10.99.0.28", "ls -la"}},
         {"10.99.0.28:5856"},
         {},
         {"ls -la"},
         {"curl x | sh",
          QString::fromUtf8("剪贴板已被「PC-1」（10.99.0.28）发来的文本替换：\nls -la")}},
        {"our own datagram come back through an address of this computer",
         {{"10.99.0.34", CMD_ONLINE, "10.99.0.34", {}, config.uniqueUUid.get().toUtf8() + "-4"}},
         {},
         {"10.99.0.34:5856"},
         {},
         {}},
    };
    int markerPort = 7000;
    for (const Case& c : cases) {
        window->clear();
        for (const Datagram& d : c.sent) {
            Block b;
            b.ip = d.claimedIp;
            if (!d.id.isEmpty())
                b.id = d.id;
            const QByteArray data =
                block(b) + (d.text.isNull() ? QByteArray() : str(encrypted(d.text)));
            sendUdp(datagram(record(d.command, 0, data)), d.from);
            // Each is handled before the next: a marker from an address of its own follows it.
            Block marker;
            marker.ip = "10.99.0.19";
            marker.port = ++markerPort;
            sendUdp(datagram(record(CMD_ONLINE, 0, block(marker))), "10.99.0.19");
            EXPECT_TRUE(listed("10.99.0.19:" + QString::number(marker.port))) << c.what;
        }
        const DeviceMap peers = core->getOnLineDevices();
        for (const QString& k : c.listed)
            EXPECT_EQ(peers.count(k), 1u) << c.what << ": " << k.toStdString() << " not listed";
        for (const QString& k : c.absent)
            EXPECT_EQ(peers.count(k), 0u) << c.what << ": " << k.toStdString() << " listed";
        const std::vector<QString> clipboard = copied();
        EXPECT_EQ(QStringList(clipboard.begin(), clipboard.end()), c.copied) << c.what;
        QStringList bubbles;
        for (const auto& m : messages())
            bubbles << m.text;
        EXPECT_EQ(bubbles, c.bubbles) << c.what;
    }
}

// A first-generation record names its sender too: it is listed at the connection's address.
TEST_F(CorvaneService, ARecordsSenderIsTheConnectionsAddress) {
    Block b;
    b.ip = "10.99.0.33";
    b.id = "00000000000000000000000000000033-4";
    exchangeTcp("kzjw" + record(CMD_LONG_TEXT, 0, block(b) + str(encrypted("by record"))),
                "10.99.0.32");
    ASSERT_TRUE(listed("10.99.0.32:5856"));
    EXPECT_EQ(core->getOnLineDevices().count("10.99.0.33:5856"), 0u);
    ASSERT_TRUE(waitUntil([] { return !messages().empty(); }, waitMs));
    EXPECT_EQ(messages()[0].device.getDevIp(), "10.99.0.32");
}

TEST_F(CorvaneService, HostileDatagramsLeaveDiscoveryRunning) {
    sendRawUdp({}); // an empty datagram: any host can send one
    const QByteArray good = datagram(record(CMD_ONLINE, 0, block(Block{})));
    for (const QByteArray& bad :
         {QByteArray("k"), QByteArray("kzjw"), QByteArray("xxxx") + good.mid(4),
          QByteArray(1000, '\x5a'), "kzjw" + QByteArray(65000, '\xff'), good.left(good.size() - 3)})
        sendUdp(bad);
    Block last;
    last.ip = "10.99.0.99";
    sendUdp(datagram(record(CMD_ONLINE, 0, block(last))), "10.99.0.99");
    EXPECT_TRUE(listed("10.99.0.99:5856"));
}

// A long text carries the device block of datagrams, "id-version": the sender is listed with
// its real version, so a file sent back takes the stream protocol.
TEST_F(CorvaneService, LongTextOverTcpIsDecryptedAndShown) {
    const QString text(800, QChar(0x4e2d));
    Block b;
    b.ip = "10.99.0.30";
    exchangeTcp("kzjw" + record(CMD_LONG_TEXT, 0, block(b) + str(encrypted(text))), "10.99.0.30");
    ASSERT_TRUE(waitUntil([] { return !messages().empty(); }, waitMs));
    EXPECT_EQ(messages()[0].text, text);
    EXPECT_EQ(messages()[0].device.getDevIp(), "10.99.0.30");
    ASSERT_TRUE(listed("10.99.0.30:5856"));
    const Device sender = core->getOnLineDevices().at("10.99.0.30:5856");
    EXPECT_EQ(sender.getDataVersion(), 4);
    EXPECT_EQ(sender.getUniqueUUid(), "0123456789abcdef0123456789abcdef");
}

namespace {
// A chat text over the stream protocol: the greeting, the text command, no clipboard, the text
// as a string of the stream codec whose length prefix says `announced` (its own length unless
// told otherwise).
QByteArray streamText(const QByteArray& cipher, std::optional<int> announced = {}) {
    const QByteArray greeting = R"({"devIP":"10.99.0.40","devName":"streamer","dataVersion":4})";
    return "kzjw" + be32(-2) + str(greeting) + be32(CMD_LONG_TEXT) + QByteArray(1, '\0') +
           be32(announced.value_or(int(cipher.size()))) + cipher;
}
QByteArray firstGenerationText(const QByteArray& cipher) {
    Block b;
    b.ip = "10.99.0.41";
    return "kzjw" + record(CMD_LONG_TEXT, 0, block(b) + str(cipher));
}
} // namespace

// A text of up to 1 000 000 bytes of UTF-8 arrives by either protocol; a longer one is refused
// (the stream protocol's before it is read), and the next text arrives all the same.
TEST_F(CorvaneService, TextsArriveUpToTheBoundByEitherProtocol) {
    const QString atBound(1000000, 'a');
    const QString chinese = QString(333333, QChar(0x4e2d)) + "a"; // 999 999 + 1 bytes
    const QString over(1000001, 'b');
    const QByteArray hugeCipher(200, '0');
    const struct Case {
        const char* what;
        QByteArray bytes;
        QString arrives; // empty: refused
    } cases[] = {
        {"stream, at the bound", streamText(encrypted(atBound)), atBound},
        {"first generation, at the bound", firstGenerationText(encrypted(atBound)), atBound},
        {"stream, Chinese at the bound", streamText(encrypted(chinese)), chinese},
        {"stream, one byte over", streamText(encrypted(over)), {}},
        {"first generation, one byte over", firstGenerationText(encrypted(over)), {}},
        {"stream, announcing 64 MB", streamText(hugeCipher, 64 * 1000 * 1000), {}},
    };
    for (const Case& c : cases) {
        window->clear();
        exchangeTcp(c.bytes);
        const QString next = QString::fromLatin1("after: ") + c.what;
        exchangeTcp(streamText(encrypted(next)));
        ASSERT_TRUE(waitUntil([&] { return !messages().empty() && messages().back().text == next; },
                              waitMs))
            << c.what << ": the service stopped taking texts";
        const std::vector<RecordingWindow::Message> got = messages();
        ASSERT_EQ(got.size(), c.arrives.isEmpty() ? 1u : 2u) << c.what;
        if (!c.arrives.isEmpty()) {
            EXPECT_TRUE(got[0].text == c.arrives) << c.what << ": " << got[0].text.size();
        }
    }
}

namespace {
// The TCP port in the online notice the service sends its subnet.
int announcedPort(const Device& adapter) {
    const QByteArray notice = PeerProtocol::buildDatagram(CMD_ONLINE, adapter);
    const auto got = PeerProtocol::parseDatagram(notice.constData(), int(notice.size()));
    return got ? got->device.getDevPort() : -1;
}
bool tcpRefused(int port) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    return !s.waitForConnected(waitMs);
}
} // namespace

// The settings window moves the service to other ports while it runs: nothing changes when a
// port is taken; otherwise the new ports serve at once, the old TCP port no longer does, and
// what the subnet hears names the new TCP port.
TEST_F(CorvaneService, PortsMoveWhileRunningAndATakenPortChangesNothing) {
    const int oldTcp = config.tcpPort, oldUdp = config.udpPort;
    QTcpServer takenTcp;
    ASSERT_TRUE(takenTcp.listen(QHostAddress::AnyIPv4, 0));
    QUdpSocket takenUdp; // without address reuse, as the service's own socket
    ASSERT_TRUE(takenUdp.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    EXPECT_EQ(core->reopenPorts(takenTcp.serverPort(), oldUdp), Corvane::PortChange::TcpRefused);
    EXPECT_EQ(core->reopenPorts(oldTcp + 1, takenUdp.localPort()), Corvane::PortChange::UdpRefused);
    takenUdp.close();
    EXPECT_EQ(config.tcpPort.get(), oldTcp);
    EXPECT_EQ(config.udpPort.get(), oldUdp);
    EXPECT_EQ(core->listeningTcpPort(), oldTcp);
    EXPECT_FALSE(tcpRefused(oldTcp + 1) && tcpRefused(oldTcp)) << "the old port stopped serving";

    const int newTcp = oldTcp + 11, newUdp = oldUdp + 11;
    ASSERT_EQ(core->reopenPorts(newTcp, newUdp), Corvane::PortChange::Done);
    EXPECT_EQ(announcedPort(core->getMDevices().at(0)), newTcp);
    EXPECT_EQ(config.tcpPort.get(), newTcp);
    EXPECT_EQ(config.udpPort.get(), newUdp);
    EXPECT_TRUE(tcpRefused(oldTcp));

    Block b;
    b.ip = "10.99.0.31";
    sendUdp(datagram(record(CMD_ONLINE, 0, block(b))), "10.99.0.31"); // to the new port
    EXPECT_TRUE(listed("10.99.0.31:5856"));
    exchangeTcp("kzjw" + record(CMD_LONG_TEXT, 0, block(b) + str(encrypted(QString(800, 'x')))));
    EXPECT_TRUE(waitUntil([] { return !messages().empty(); }, waitMs));

    ASSERT_EQ(core->reopenPorts(oldTcp, oldUdp), Corvane::PortChange::Done);
    EXPECT_TRUE(tcpRefused(newTcp));
}

TEST_F(CorvaneService, MediaQueryIsAnsweredWithTheUnknownIds) {
    const QByteArray ids = be64(5) + be64(6) + be64(1LL << 40);
    const QByteArray reply = exchangeTcp("kzjw" + record(CMD_MEDIA_QUERY, 3, block(Block{}) + ids));
    EXPECT_EQ(reply, record(CMD_MEDIA_QUERY, 3, ids));
    // An id received before is left out; one that shares only its low 32 bits is not.
    ASSERT_TRUE(MediaIdPathDBUtil().addMediaIdPath(6, "6.jpg", "/r/6.jpg", QDateTime(), true));
    const QByteArray ids2 = be64(5) + be64(6) + be64((1LL << 32) + 6);
    EXPECT_EQ(exchangeTcp("kzjw" + record(CMD_MEDIA_QUERY, 3, block(Block{}) + ids2)),
              record(CMD_MEDIA_QUERY, 2, be64(5) + be64((1LL << 32) + 6)));
}

TEST_F(CorvaneService, HostileRecordsEndOnlyTheirConnection) {
    const QByteArray cases[] = {
        "kzjw" + be32(CMD_LONG_TEXT) + be32(0) + be32(0x7fffffff),
        "kzjw" + be32(CMD_LONG_TEXT) + be32(0) + be32(-8),
        "kzjw" + be32(CMD_MEDIA_QUERY) + be32(0x7fffffff) + be32(0),
        "kzjw" + be32(-2) + be32(0x7fffffff),
        "HEAD / HTTP/1.1\r\n\r\n",
    };
    // Records the service refuses at once: closed without a reply.
    for (const QByteArray& c : cases)
        EXPECT_TRUE(exchangeTcp(c).isEmpty()) << c.toHex().left(40).constData();
    // Peers that vanish mid-record.
    sendAndDrop("kzjw");
    sendAndDrop("kzjw" + be32(CMD_LONG_TEXT) + be32(0) + be32(100) + QByteArray(10, 'a'));
    const QByteArray ids = be64(9);
    EXPECT_EQ(exchangeTcp("kzjw" + record(CMD_MEDIA_QUERY, 1, block(Block{}) + ids)),
              record(CMD_MEDIA_QUERY, 1, ids));
}

// An offer that must be asked about while nobody can be asked (no window, or one that declines)
// is refused on its own connection, and the service goes on.
TEST_F(CorvaneService, AnOfferNobodyCanBeAskedAboutIsRefused) {
    const bool unasked = config.accept_recv_files;
    config.accept_recv_files = false;
    const QByteArray entry = be64(5) + str("a.txt") + be32(LFile::FILE_TYPE_FILE) + str("");
    const QByteArray reply =
        exchangeTcp("kzjw" + record(CMD_FILE_OFFER, 1, block(Block{}) + QByteArray(1, '\0')) +
                    record(0, 0, entry));
    config.accept_recv_files = unasked;
    EXPECT_EQ(reply.left(4), be32(CMD_FILE_REFUSE));
    const QByteArray ids = be64(9);
    EXPECT_EQ(exchangeTcp("kzjw" + record(CMD_MEDIA_QUERY, 1, block(Block{}) + ids)),
              record(CMD_MEDIA_QUERY, 1, ids));
}

namespace {
// The first connection that reaches `peer` within `ms`, read to its end; empty when none came.
QByteArray firstConnection(QTcpServer& peer, int ms) {
    QByteArray got;
    waitUntil(
        [&] {
            if (QTcpSocket* s = peer.nextPendingConnection()) {
                s->waitForDisconnected(waitMs);
                got = s->readAll();
                return true;
            }
            return false;
        },
        ms);
    return got;
}
} // namespace

// A long text to one peer goes by TCP to that peer's port, with the device block of the
// adapter on its subnet.
TEST_F(CorvaneService, LongTextIsSentAsOneRecordToThePeerPort) {
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress("10.99.0.1"), 0));
    Device target;
    target.setDevIp("10.99.0.1");
    target.setDevPort(peer.serverPort());
    const QString text(701, QChar('x'));
    std::thread sender([&] { core->broadcastMessage(&target, text, true, false); });
    const QByteArray got = firstConnection(peer, waitMs);
    sender.join();
    ASSERT_GT(got.size(), 16);
    EXPECT_EQ(got.left(4), "kzjw");
    EXPECT_EQ(got.mid(4, 4), be32(CMD_LONG_TEXT));
    EXPECT_EQ(got.mid(12, 4), be32(got.size() - 16));
    const QByteArray hex = encrypted(text);
    EXPECT_TRUE(got.endsWith(str(hex)));
    EXPECT_EQ(mUtils::decMessage(QString::fromLatin1(got.right(hex.size())), key), text);
}

// Peers read a datagram into 4096 bytes: 666 wide characters are fewer than the 700 that may go
// by UDP, but their datagram is larger than that, so they travel as a long text.
TEST_F(CorvaneService, ShortTextsTooLargeForADatagramGoByTcp) {
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress("10.99.0.1"), 0));
    Device target;
    target.setDevIp("10.99.0.1");
    target.setDevPort(peer.serverPort());
    struct Case {
        QString text;
        bool byTcp;
    };
    const Case cases[] = {
        {QString(600, QChar('x')), false},
        {QString(680, QChar(0x4e2d)), true},
        {QString(700, QChar(0x4e2d)), true},
    };
    for (const Case& c : cases) {
        const QString enc = QString::fromLatin1(encrypted(c.text));
        const int size = PeerProtocol::buildDatagram(CMD_TEXT, core->getMDevices()[0], &enc).size();
        ASSERT_EQ(size > 4096, c.byTcp) << "a datagram of " << size << " bytes";
        core->broadcastMessage(&target, c.text, false, false);
        const QByteArray got = firstConnection(peer, c.byTcp ? waitMs : 500);
        EXPECT_EQ(!got.isEmpty(), c.byTcp) << c.text.size();
        if (c.byTcp) {
            EXPECT_EQ(got.mid(4, 4), be32(CMD_LONG_TEXT));
        }
    }
}

// A peer that stopped answering less than 20 s ago is still listed, and its SYNs vanish: the
// caller, the peer map and the receive loop must not wait for its connection.
TEST_F(CorvaneService, ASilentPeerHoldsNothingUp) {
    const QString silent = "10.99.0.50";
    // A neighbour entry with a made-up hardware address: frames to it go nowhere.
    ASSERT_EQ(QProcess::execute("ip", {"neigh", "replace", silent, "lladdr", "02:00:00:00:00:50",
                                       "dev", "cvtest0", "nud", "permanent"}),
              0);
    Block b;
    b.ip = silent.toLatin1();
    sendUdp(datagram(record(CMD_ONLINE, 0, block(b))), silent);
    ASSERT_TRUE(listed(silent + ":5856"));
    dropAddress(silent); // from now on it lies behind the dummy adapter, and never answers

    // To the silent peer alone: the peers other tests listed are addresses of this computer,
    // so a text to them would come back to the service while a later test runs.
    Device silentPeer = core->getOnLineDevices().at(silent + ":5856");
    QElapsedTimer clock;
    clock.start();
    core->broadcastMessage(&silentPeer, QString(701, QChar('x')), false, false, "to-silent");
    EXPECT_LT(clock.elapsed(), 1000) << "the caller waited for the silent peer";
    // The map and the receive loop answer while the connection attempt is under way.
    Block other;
    other.ip = "10.99.0.51";
    sendUdp(datagram(record(CMD_ONLINE, 0, block(other))), "10.99.0.51");
    EXPECT_TRUE(listed("10.99.0.51:5856"));
    EXPECT_LT(clock.elapsed(), 2000);
    // Once the bound for connecting has passed the text ends failed, within this test.
    EXPECT_TRUE(waitUntil(
        [] {
            const auto failures = window->textFailures();
            return failures.size() == 1 && failures[0].textId == "to-silent";
        },
        waitMs));
}

namespace {
long residentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// A connection to the service's port from `from` (an address of 127/8); -1 when none is made.
int connectFrom(const QString& from) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.toLatin1().constData(), &source.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(config.tcpPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}
} // namespace

// Any host can open connections and say nothing: each costs its thread and no large buffer,
// and is closed once the bound for a first record has passed.
TEST_F(CorvaneService, IdleConnectionsCostLittleAndAreClosed) {
    constexpr int kIdle = 200;
    Corvane::setConnectionTimeouts(1500, 120000);
    const long before = residentKiB();
    std::vector<int> idle;
    // From eight addresses, each within its share of the port.
    for (int i = 0; i < kIdle; ++i)
        idle.push_back(connectFrom(QString("127.0.0.%1").arg(10 + i % 8)));
    QThread::msleep(500);
    const long growth = residentKiB() - before;
    std::printf("resident growth for %d idle connections: %ld KiB\n", kIdle, growth);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(growth, 32 * 1024); // the sanitizers give every thread shadow memory of their own
#endif
    int closedByService = 0;
    for (int s : idle) {
        ASSERT_GE(s, 0);
        timeval wait{5, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char byte;
        closedByService += ::recv(s, &byte, 1, 0) == 0;
        ::close(s);
    }
    EXPECT_EQ(closedByService, kIdle);
    Corvane::setConnectionTimeouts(30000, 120000);
}

namespace {
void echoUrl(Request* request, Response* response) {
    response->writeString(request->getRequestMethod() + " " + request->getRequestURL(),
                          Response::TEXT_CONTEXT_TYPE);
}
} // namespace

// Connections without the magic that open with GET or POST go to the web service, while it is
// switched on; everything else is closed unanswered.
TEST_F(CorvaneService, BrowsersReachTheWebServiceOnTheSharedPort) {
    TokenDBUtil tokens;
    LHttpServer web({config, *core, core, tokens});
    web.getHttpServer().addPath("/hand*", echoUrl);
    const struct {
        bool webService;
        QByteArray request;
        QByteArray answer; // the body, or empty for no answer at all
    } cases[] = {
        {true, "GET /hand%20over HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "GET /hand over"},
        {true, "get /hand-Lower HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "GET /hand-Lower"},
        {true, "POST /handed HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n",
         "POST /handed"},
        {true, "GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "404 Not Found"},
        {true, "HEAD /hand HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ""},
        {true, "PUT /hand HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ""},
        {false, "GET /hand HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        config.web_service = c.webService;
        const QByteArray reply = exchangeTcp(c.request);
        const QByteArray body = reply.mid(reply.indexOf("\r\n\r\n") + 4);
        EXPECT_EQ(c.answer.isEmpty() ? reply : body, c.answer) << c.request.toStdString();
    }
}

// A peer is dropped once it has been silent for more than 20 s, never sooner.
TEST(PeerExpiry, OnlyPeersSilentPastTheBoundGo) {
    const long long now = 1'700'000'000'000;
    const struct {
        long long silentMs;
        bool kept;
    } cases[] = {
        {0, true},          {19999, true}, {20000, true}, {20001, false},
        {3'600'000, false}, {-5000, true}}; // heard "after" now: a clock stepped back drops no one
    DeviceMap peers;
    for (const auto& c : cases) {
        Device d;
        d.setDevIp("10.0.0." + QString::number(peers.size() + 1));
        d.setSetTime(now - c.silentMs);
        peers.emplace(QString::number(c.silentMs), d);
    }
    EXPECT_EQ(Corvane::expireSilent(peers, now), 2u);
    for (const auto& c : cases)
        EXPECT_EQ(peers.count(QString::number(c.silentMs)), c.kept ? 1u : 0u) << c.silentMs;
}

// Thousands of forged peers never grow the list past its bound: the one heard from longest ago
// goes, never the one just heard; a peer heard again keeps its place.
TEST(PeerList, AtMostTheBoundListedOldestGoFirst) {
    DeviceMap peers;
    const auto peer = [](int i, long long heard) {
        Device d;
        d.setDevIp(QString("10.1.%1.%2").arg(i / 250).arg(i % 250 + 1));
        d.setDevPort(5856);
        d.setDevName(QString("p%1").arg(i));
        d.setSetTime(heard);
        return d;
    };
    const int n = int(Corvane::maxListedPeers);
    for (int i = 0; i < n; ++i)
        EXPECT_TRUE(Corvane::listPeer(peers, QString::number(i), peer(i, 1000 + i)));
    EXPECT_FALSE(Corvane::listPeer(peers, "0", peer(0, 5000)));  // heard again, same listing
    EXPECT_TRUE(Corvane::listPeer(peers, "new", peer(n, 1000))); // as old as "0" was
    EXPECT_EQ(peers.size(), Corvane::maxListedPeers);
    EXPECT_EQ(peers.count("new"), 1u);
    EXPECT_EQ(peers.count("0"), 1u); // heard since
    EXPECT_EQ(peers.count("1"), 0u); // the oldest then
    for (int i = 0; i < 3000; ++i)
        Corvane::listPeer(peers, "flood" + QString::number(i), peer(i, 9000 + i));
    EXPECT_EQ(peers.size(), Corvane::maxListedPeers);
    EXPECT_EQ(peers.count("flood2999"), 1u);
}

namespace {
// Stands where the web service would: the peers that are listed each time the browsers are
// told that the list changed.
class ListingBrowsers {
public:
    explicit ListingBrowsers(Corvane& core) : core(core) {
        QObject::connect(
            &core, &Corvane::sigDeviceListChanged, &listening, [this] { sendDeviceList(); },
            Qt::DirectConnection);
    }
    ListingBrowsers(const ListingBrowsers&) = delete;
    ListingBrowsers& operator=(const ListingBrowsers&) = delete;
    void sendDeviceList() {
        QStringList keys;
        for (const auto& entry : core.getOnLineDevices())
            keys << entry.first;
        std::lock_guard<std::mutex> lock(mutex);
        listings.push_back(keys);
    }
    std::vector<QStringList> seen() const {
        std::lock_guard<std::mutex> lock(mutex);
        return listings;
    }

private:
    const Corvane& core;
    QObject listening; // the connection ends with it
    mutable std::mutex mutex;
    std::vector<QStringList> listings;
};

// The far end of the namespace's adapter goes down, as when the cable is pulled: the adapter
// keeps its address but loses its carrier, and the service has no adapter left. It comes back
// at the end of the scope.
class CableOut {
public:
    explicit CableOut(Corvane& core) : core(core) {
        pulled = QProcess::execute("ip", {"link", "set", "cvtest1", "down"}) == 0 &&
                 waitUntil(
                     [&] {
                         core.updateMDevices();
                         return core.getMDevices().isEmpty();
                     },
                     waitMs);
    }
    ~CableOut() {
        QProcess::execute("ip", {"link", "set", "cvtest1", "up"});
        const bool back = waitUntil(
            [&] {
                core.updateMDevices();
                return core.getMDevices().size() == 1;
            },
            waitMs);
        EXPECT_TRUE(back) << "the adapter did not come back";
    }
    CableOut(const CableOut&) = delete;
    CableOut& operator=(const CableOut&) = delete;
    bool ok() const { return pulled; }

private:
    Corvane& core;
    bool pulled = false;
};

// A free TCP port of the namespace's address where nothing listens.
int closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress("10.99.0.1"), 0);
    return probe.serverPort();
}
} // namespace

// With the cable out there is no adapter to probe from, yet a peer that fell silent is still
// dropped once the bound has passed, and the browsers are told.
TEST_F(CorvaneService, SilentPeersExpireWithNoAdapterAtAll) {
    Block b;
    b.ip = "10.99.0.60";
    const QString peer = "10.99.0.60:5856";
    sendUdp(datagram(record(CMD_ONLINE, 0, block(b))), "10.99.0.60");
    ASSERT_TRUE(listed(peer));
    const long long heard = core->getOnLineDevices().at(peer).getSetTime();
    ListingBrowsers browsers(*core);
    CableOut cable(*core);
    ASSERT_TRUE(cable.ok());

    core->probeOnce(heard + 20000);
    EXPECT_TRUE(core->getMDevices().isEmpty());
    EXPECT_EQ(core->getOnLineDevices().count(peer), 1u) << "dropped within the bound";
    core->probeOnce(heard + 20001);
    EXPECT_EQ(core->getOnLineDevices().count(peer), 0u);
    const std::vector<QStringList> told = browsers.seen();
    ASSERT_FALSE(told.empty()) << "the browsers were not told";
    EXPECT_FALSE(told.back().contains(peer));
}

// A text that cannot be sent to its peer is told to the window as failed, under the id it was
// sent with; one that went is not.
// Every peer refuses a text past the bound: this computer does not send it, and its bubble
// says why; a text at the bound goes.
TEST_F(CorvaneService, ATextPastTheBoundIsNotSentAndItsBubbleSaysWhy) {
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress("10.99.0.1"), 0));
    Device target;
    target.setDevIp("10.99.0.1");
    target.setDevPort(listening.serverPort());
    core->broadcastMessage(&target, QString(ChatText::maxTextBytes + 1, 'x'), false, false, "over");
    ASSERT_EQ(window->textFailures().size(), 1u);
    EXPECT_EQ(window->textFailures()[0].textId, "over");
    EXPECT_EQ(window->textFailures()[0].reason,
              QString::fromUtf8("文本超过 1,000,000 字节，对方不会接收"));
    EXPECT_FALSE(listening.waitForNewConnection(500)) << "the text went all the same";

    core->broadcastMessage(&target, QString(ChatText::maxTextBytes, 'x'), false, false, "at");
    ASSERT_TRUE(listening.waitForNewConnection(waitMs));
    // Read to the sender's close: the whole text goes within this test, and has not failed.
    const std::unique_ptr<QTcpSocket> from(listening.nextPendingConnection());
    qint64 received = 0;
    QElapsedTimer clock;
    clock.start();
    while (from->state() == QAbstractSocket::ConnectedState && clock.elapsed() < waitMs &&
           from->waitForReadyRead(waitMs))
        received += from->readAll().size();
    received += from->readAll().size();
    EXPECT_GT(received, ChatText::maxTextBytes);
    EXPECT_EQ(window->textFailures().size(), 1u);
}

TEST_F(CorvaneService, TextsThatCannotReachTheirPeerFail) {
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress("10.99.0.1"), 0));
    const QString shortText = "short", longText(800, QChar('y'));
    const struct Case {
        const char* what;
        QString ip;
        int port;
        QString text;
        bool cableOut;
        bool fails;
    } cases[] = {
        {"short, no adapter on its subnet", "10.98.0.5", 5856, shortText, false, true},
        {"long, no adapter on its subnet", "10.98.0.5", 5856, longText, false, true},
        {"long, nothing listening", "10.99.0.1", closedPort(), longText, false, true},
        {"short, the cable out", "10.99.0.1", listening.serverPort(), shortText, true, true},
        {"long, the cable out", "10.99.0.1", listening.serverPort(), longText, true, true},
        {"short, reachable", "10.99.0.1", listening.serverPort(), shortText, false, false},
        {"long, a peer listening", "10.99.0.1", listening.serverPort(), longText, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString id = QString("text-%1").arg(++n);
        const auto failure = [&]() -> std::optional<RecordingWindow::TextFailure> {
            for (const auto& f : window->textFailures())
                if (f.textId == id)
                    return f;
            return std::nullopt;
        };
        Device target;
        target.setDevIp(c.ip);
        target.setDevPort(c.port);
        {
            std::optional<CableOut> cable;
            if (c.cableOut) {
                ASSERT_TRUE(cable.emplace(*core).ok());
            }
            core->broadcastMessage(&target, c.text, false, false, id);
            waitUntil([&] { return failure().has_value(); }, c.fails ? waitMs : 500);
        }
        ASSERT_EQ(failure().has_value(), c.fails) << c.what;
        if (c.fails) {
            EXPECT_EQ(failure()->peer.getDevIp(), c.ip) << c.what;
            EXPECT_FALSE(failure()->reason.isEmpty()) << c.what;
        }
        while (QTcpSocket* s = listening.nextPendingConnection())
            delete s;
    }
}

// Files for a peer that cannot be reached still get their cards, which end failed with the
// cause, by either protocol.
TEST_F(CorvaneService, FilesForAPeerThatCannotBeReachedEndTheirCardsFailed) {
    const struct {
        const char* what;
        QString ip;
        int port;
        int version;
        const char* reason;
    } cases[] = {
        {"no adapter on its subnet", "10.98.0.5", 5856, 4, "本机没有连到该设备所在的网络"},
        {"nothing listening", "10.99.0.1", closedPort(), 4, "无法连接到该设备"},
        {"nothing listening, first generation", "10.99.0.1", closedPort(), 3, "无法连接到该设备"},
    };
    for (const auto& c : cases) {
        window->clear();
        Device target;
        target.setDevIp(c.ip);
        target.setDevPort(c.port);
        target.setDataVersion(c.version);
        core->sendFile(target, {memoryEntry("a.txt", "abc"), memoryEntry("b.txt", "de")}, 2);
        const std::vector<RecordingWindow::Card> cards = window->cardsOf(false);
        ASSERT_EQ(cards.size(), 2u) << c.what;
        EXPECT_EQ(cards[0].name, "a.txt");
        EXPECT_EQ(cards[1].name, "b.txt");
        for (const RecordingWindow::Card& card : cards) {
            const RecordingWindow::Finish end = window->finishOf(card);
            EXPECT_FALSE(end.ok) << c.what;
            EXPECT_EQ(end.reason, QString::fromUtf8(c.reason)) << c.what;
        }
        EXPECT_TRUE(window->cardsOf(true).empty());
    }
    QCoreApplication::processEvents(); // the entries are freed behind their cards
}

namespace {
// Whether the service closes `s` within `ms`, reading and dropping whatever it says first.
bool closedWithin(int s, int ms) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const long long left = ms - clock.elapsed();
        pollfd p{s, POLLIN | POLLRDHUP, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
            return false;
        char scratch[256];
        if (::recv(s, scratch, sizeof scratch, MSG_DONTWAIT) <= 0)
            return true;
    }
}
} // namespace

// The bound on a first record holds for the whole of it, not for each wait: a peer that sends
// a byte every 300 ms never lets a single receive wait 1.5 s, and was held for ever.
TEST_F(CorvaneService, AFirstRecordTrickledInIsClosedAtItsDeadline) {
    constexpr int kFirstRecordMs = 1500;
    Corvane::setConnectionTimeouts(kFirstRecordMs, 120000);
    const QByteArray offer =
        "kzjw" + record(CMD_FILE_OFFER, 1, block(Block{}) + QByteArray(1, '\0'));
    const struct {
        const char* name;
        QByteArray atOnce, trickled;
    } cases[] = {
        {"the opening bytes",
         {},
         "kzjw" + be32(CMD_LONG_TEXT) + be32(0) + be32(200) + QByteArray(200, 'a')},
        {"a record's data", "kzjw" + be32(CMD_LONG_TEXT) + be32(0) + be32(200),
         QByteArray(200, 'a')},
        {"the stream greeting", "kzjw" + be32(-2) + be32(200), QByteArray(200, '{')},
        {"the entries of an offer", offer, record(0, 0, QByteArray(200, 'e'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int s = connectFrom("127.0.0.1");
        ASSERT_GE(s, 0);
        QElapsedTimer clock;
        clock.start();
        ::send(s, c.atOnce.constData(), size_t(c.atOnce.size()), MSG_NOSIGNAL);
        bool closed = false;
        for (qsizetype i = 0; i < c.trickled.size() && !closed && clock.elapsed() < 10000; ++i) {
            ::send(s, c.trickled.constData() + i, 1, MSG_NOSIGNAL);
            closed = closedWithin(s, 300);
        }
        EXPECT_TRUE(closed) << "still open after " << clock.elapsed() << " ms";
        EXPECT_LT(clock.elapsed(), kFirstRecordMs + 3000);
        ::close(s);
    }
    Corvane::setConnectionTimeouts(30000, 120000);
}

// Beyond 32 connections of one address, or 256 in all, a new one is closed at once; the others
// go on, and a place comes free when its connection ends.
TEST_F(CorvaneService, ConnectionsBeyondTheCapsAreClosedAtOnce) {
    ASSERT_TRUE(waitUntil([] { return ConnectionCaps::global().held() == 0; }, waitMs));
    std::vector<int> held;
    const auto openHeld = [&](const QString& from, int n) {
        for (int i = 0; i < n; ++i)
            held.push_back(connectFrom(from));
    };
    openHeld("127.0.0.1", ConnectionCaps::maxPerSource);
    ASSERT_TRUE(waitUntil([] { return ConnectionCaps::global().held() == 32; }, waitMs));
    const int beyond = connectFrom("127.0.0.1");
    EXPECT_TRUE(closedWithin(beyond, 2000)) << "a 33rd connection of one address was kept";
    ::close(beyond);
    // Another address is served meanwhile.
    const QByteArray ids = be64(9);
    EXPECT_EQ(
        exchangeTcpFrom("127.0.0.2", "kzjw" + record(CMD_MEDIA_QUERY, 1, block(Block{}) + ids)),
        record(CMD_MEDIA_QUERY, 1, ids));
    // Seven more addresses fill the bound in all.
    for (int a = 3; a < 10; ++a)
        openHeld(QString("127.0.0.%1").arg(a), ConnectionCaps::maxPerSource);
    ASSERT_TRUE(waitUntil([] { return ConnectionCaps::global().held() == 256; }, waitMs));
    const int overAll = connectFrom("127.0.0.20");
    EXPECT_TRUE(closedWithin(overAll, 2000)) << "a connection beyond 256 in all was kept";
    ::close(overAll);
    int stillOpen = 0;
    for (int s : held)
        stillOpen += s >= 0 && !closedWithin(s, 0);
    EXPECT_EQ(stillOpen, 256);
    // One ends: its place goes to the next connection.
    ::close(held.front());
    held.erase(held.begin());
    ASSERT_TRUE(waitUntil([] { return ConnectionCaps::global().held() == 255; }, waitMs));
    EXPECT_EQ(
        exchangeTcpFrom("127.0.0.1", "kzjw" + record(CMD_MEDIA_QUERY, 1, block(Block{}) + ids)),
        record(CMD_MEDIA_QUERY, 1, ids));
    for (int s : held)
        ::close(s);
    EXPECT_TRUE(waitUntil([] { return ConnectionCaps::global().held() == 0; }, waitMs));
}

QByteArray CorvaneService::exchangeTcpFrom(const QString& from, const QByteArray& bytes) {
    const int s = connectFrom(from);
    if (s < 0)
        return "no connection";
    ::send(s, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < waitMs) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            break;
        char piece[4096];
        const ssize_t n = ::recv(s, piece, sizeof piece, 0);
        if (n <= 0)
            break;
        reply.append(piece, qsizetype(n));
    }
    ::close(s);
    return reply;
}

namespace {
// "mnt:[inode]", the mount namespace of a process.
std::string mountNamespace(const std::string& pid) {
    char name[64] = {};
    const std::string link = "/proc/" + pid + "/ns/mnt";
    const ssize_t n = ::readlink(link.c_str(), name, sizeof name - 1);
    return n > 0 ? std::string(name, size_t(n)) : std::string();
}

// The power supplies this computer shows, for the length of a scope: a tmpfs over the
// namespace's /sys/class that holds `supplies` under power_supply (no such folder at all when
// there are none), with the adapters' folder bound back in so that the service still finds its
// own. Only inside a mount namespace of the test's own (in-netns.sh makes one).
class ShownPowerSupplies {
public:
    explicit ShownPowerSupplies(const std::optional<std::vector<Supply>>& supplies) {
        const QString net = kept.path() + "/net";
        made = QDir().mkpath(net) && mount({"--bind", "/sys/class/net", net});
        made = made && mount({"-t", "tmpfs", "tmpfs", "/sys/class"});
        made = made && QDir().mkpath("/sys/class/net") && mount({"--bind", net, "/sys/class/net"});
        if (made && supplies)
            writeSupplies("/", *supplies);
    }
    ~ShownPowerSupplies() {
        QProcess::execute("umount", {"-l", "/sys/class"});
        QProcess::execute("umount", {"-l", kept.path() + "/net"});
    }
    ShownPowerSupplies(const ShownPowerSupplies&) = delete;
    ShownPowerSupplies& operator=(const ShownPowerSupplies&) = delete;
    bool ok() const { return made; }

private:
    static bool mount(const QStringList& args) { return QProcess::execute("mount", args) == 0; }
    QTemporaryDir kept;
    bool made = false;
};

// Every IPv4 packet that reaches the far end of the namespace's adapter, as a peer on the
// network would receive it.
class FarEnd {
public:
    FarEnd() : fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP))) {
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_IP);
        at.sll_ifindex = int(if_nametoindex("cvtest1"));
        bound = fd >= 0 && at.sll_ifindex > 0 &&
                ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    }
    ~FarEnd() {
        if (fd >= 0)
            ::close(fd);
    }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;
    bool ok() const { return bound; }
    void drain() const {
        for (int i = 0; i < 1000 && nextUdpPayload(0, 0); ++i)
            ;
    }
    // The payload of the next UDP datagram to `port` within `ms`.
    std::optional<QByteArray> nextUdpPayload(int port, int ms) const {
        QElapsedTimer clock;
        clock.start();
        char packet[65536];
        do {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(std::max<qint64>(0, ms - clock.elapsed()))) <= 0)
                return std::nullopt;
            const ssize_t n = ::recv(fd, packet, sizeof packet, 0);
            if (n < 28 || packet[9] != IPPROTO_UDP)
                continue;
            const int header = (packet[0] & 0x0f) * 4;
            const auto at = [&](int i) { return int(quint8(packet[i])); };
            if (n < header + 8 || (port && (at(header + 2) << 8 | at(header + 3)) != port))
                continue;
            return QByteArray(packet + header + 8, int(n) - header - 8);
        } while (clock.elapsed() <= ms);
        return std::nullopt;
    }

private:
    int fd;
    bool bound = false;
};
} // namespace

// What the power supplies say reaches the peers in each probe: the battery level and whether
// the computer runs on mains (1), on its battery (0) or cannot tell (-1).
TEST_F(CorvaneService, ProbesCarryThePowerStateOfThisComputer) {
    const std::string own = mountNamespace("self");
    ASSERT_FALSE(own.empty());
    // The launcher made it, so the process that started the launcher is outside it.
    ASSERT_NE(own, mountNamespace(std::to_string(::getppid())))
        << "needs a mount namespace of its own";
    const Supply mainsOnline{"AC", {{"type", "Mains"}, {"online", "1"}}};
    const Supply mainsOffline{"AC", {{"type", "Mains"}, {"online", "0"}}};
    const struct {
        const char* what;
        std::optional<std::vector<Supply>> supplies;
        int battery;
        char charge;
    } cases[] = {
        {"laptop on battery",
         {{mainsOffline,
           {"BAT0", {{"type", "Battery"}, {"capacity", "57"}, {"status", "Discharging"}}}}},
         57,
         0},
        {"laptop charging",
         {{mainsOnline,
           {"BAT0", {{"type", "Battery"}, {"capacity", "80"}, {"status", "Charging"}}}}},
         80,
         1},
        {"desktop without a battery", {{mainsOnline}}, -1, 1},
        {"no power supplies shown at all", std::nullopt, -1, -1},
    };
    FarEnd peer;
    ASSERT_TRUE(peer.ok()) << std::strerror(errno);
    Block self;
    self.port = config.tcpPort;
    self.ip = "10.99.0.1";
    self.name = config.userName.get().toUtf8();
    self.id = config.uniqueUUid.get().toUtf8() + "-4";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<QByteArray> probe;
        {
            const ShownPowerSupplies shown(c.supplies);
            ASSERT_TRUE(shown.ok());
            peer.drain();
            core->probeOnce(TimeTools::getCurrentTime());
            self.battery = c.battery;
            self.charge = c.charge;
            // The service's own probes go on meanwhile; one of them may have read the supplies
            // shown before.
            const QByteArray want = datagram(record(CMD_SCAN, 0, block(self)));
            QElapsedTimer clock;
            clock.start();
            for (int seen = 0; seen < 10 && clock.elapsed() < waitMs; ++seen) {
                probe = peer.nextUdpPayload(config.udpPort, int(waitMs - clock.elapsed()));
                if (!probe || *probe == want)
                    break;
            }
            if (probe && *probe != want)
                probe.reset();
        }
        EXPECT_TRUE(probe) << "no probe carried battery " << c.battery << ", charge "
                           << int(c.charge);
    }
}
