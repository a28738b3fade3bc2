/*
 * Proves a test peer and the network lab around it before anything is measured with them. Byte
 * formats are compared with records written out by hand, encryption with the openssl command, and
 * traffic with what a second peer in another namespace receives. The codec tests share one record
 * and one block that describe the same device, so encoding, decoding and damaged copies are held
 * against the same bytes. The lab tests go in a fixed order: a lab, hosts in it, peers on the
 * hosts, then sending; the lab goes away at the end of its scope.
 */
#include "tests/system/Netns.h"
#include "tests/system/TestPeer.h"

#include <QStandardPaths>

#include <csignal>
#include <future>

namespace {

// The values come in as int, so a table can mix 0xEA with letters; the cast keeps the low byte,
// and 0xFF needs no cast of its own inside the braces.
QByteArray bytes(std::initializer_list<int> list) {
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

// Record 1002 with the block {5856, "1.2.3.4", "ab", 2, "u-4", 3, -1, -1}, written out by hand.
const QByteArray kOnlineRecord = bytes({
    0x00, 0x00, 0x03, 0xEA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x29, // header, length 41
    0x00, 0x00, 0x16, 0xE0,                                                 // port 5856
    0x00, 0x00, 0x00, 0x07, '1',  '.',  '2',  '.',  '3',  '.',  '4',        // ip
    0x00, 0x00, 0x00, 0x02, 'a',  'b',                                      // name
    0x00, 0x00, 0x00, 0x02,                                                 // mode
    0x00, 0x00, 0x00, 0x03, 'u',  '-',  '4',                                // identifier
    0x00, 0x00, 0x00, 0x03,                                                 // dataVersion
    0xFF, 0xFF, 0xFF, 0xFF,                                                 // battery
    0xFF,                                                                   // charge
});

// The decoded form of kOnlineRecord. The two describe one device and must be changed together.
TestPeer::DeviceBlock onlineBlock() {
    TestPeer::DeviceBlock b;
    b.port = 5856;
    b.ip = "1.2.3.4";
    b.name = "ab";
    b.mode = 2;
    b.identifier = "u-4";
    b.dataVersion = 3;
    b.battery = -1;
    b.charge = -1;
    return b;
}

TEST(TestPeerCodec, DiscoveryDatagramMatchesHandWrittenBytes) {
    const QByteArray clear = TestPeer::record(1002, 0, TestPeer::deviceBlock(onlineBlock()));
    EXPECT_EQ(clear.toHex(' '), kOnlineRecord.toHex(' '));

    const QByteArray d = TestPeer::datagram(clear);
    // 4 bytes of magic, 12 of header and 41 of block: 4 + 11 + 6 + 4 + 7 + 4 + 4 + 1, where a
    // string takes 4 bytes for its length and then its text.
    ASSERT_EQ(d.size(), 4 + 12 + 41);
    EXPECT_EQ(d.first(4), QByteArray("kzjw")); // the magic is never scrambled
    // (b - 1) mod 256 XOR 0x5A, worked out by hand.
    EXPECT_EQ(quint8(d[4 + 0]), 0xA5);  // 0x00
    // Offsets are those of the clear record, moved on by the magic. Here 0xEA - 1 = 0xE9, and 0xE9
    // XOR 0x5A = 0xB3; a 0x00 wraps to 0xFF first. Without quint8 a high byte would compare as a
    // negative number where char is signed.
    EXPECT_EQ(quint8(d[4 + 3]), 0xB3);  // 0xEA
    EXPECT_EQ(quint8(d[4 + 11]), 0x72); // 0x29
    EXPECT_EQ(quint8(d[4 + 20]), 0x6A); // '1'
    EXPECT_EQ(quint8(d.back()), 0xA4);  // 0xFF

    QString why;
    const auto m = TestPeer::parseDatagram(d, std::nullopt, &why);
    ASSERT_TRUE(m) << why.toStdString();
    EXPECT_EQ(m->command, 1002);
    EXPECT_EQ(m->count, 0);
    EXPECT_EQ(m->device, onlineBlock());
    EXPECT_EQ(m->device.uuid(), "u");
    // Taken from the suffix of "u-4"; dataVersion is 3, so the two sources cannot be confused.
    EXPECT_EQ(m->device.version(), 4);
}

// A number after the dash is the version. With no dash, "abc" falls back to dataVersion, here 3; a
// suffix that is no number, as in "abc-x", gives 0 and does not fall back.
TEST(TestPeerCodec, IdentifierSplitFollowsTheDatagramRule) {
    struct Case {
        const char* identifier;
        const char* uuid;
        int version;
    } cases[] = {
        {"abc-4", "abc", 4}, {"abc", "abc", 3}, {"abc-x", "abc", 0}, {"abc-12", "abc", 12}};
    for (const Case& c : cases) {
        TestPeer::DeviceBlock b;
        b.identifier = c.identifier;
        b.dataVersion = 3;
        EXPECT_EQ(b.uuid(), c.uuid) << c.identifier;
        EXPECT_EQ(b.version(), c.version) << c.identifier;
    }
}

// Works on a copy, so the shared record stays intact. Bytes are overwritten, not inserted, so the
// patch must fit inside the record. The header's length is not adjusted: a case that changes the
// size has to patch byte 11 itself.
QByteArray patched(QByteArray record, qsizetype at, std::initializer_list<int> with) {
    for (int b : with)
        record[at++] = char(b);
    return record;
}

TEST(TestPeerCodec, RejectsWrongLayouts) {
    // Byte 11 is the low byte of the length, bytes 27 to 30 hold the name's length and 31 its
    // first letter. Where a byte is added or cut off, the length is patched to agree (42 or 40),
    // so the block's own layout has to be what fails. 0x7F announces a name of 127 bytes, four
    // 0xFF a length of -1, and 0xC3 calls for a continuation byte but meets 'b'.
    struct Case {
        const char* what;
        QByteArray datagram;
    } cases[] = {
        {"length one too large", TestPeer::datagram(patched(kOnlineRecord, 11, {0x2A}))},
        {"length one too small", TestPeer::datagram(patched(kOnlineRecord, 11, {0x28}))},
        {"byte after the block",
         TestPeer::datagram(patched(kOnlineRecord + bytes({0}), 11, {0x2A}))},
        {"charge byte missing", TestPeer::datagram(patched(kOnlineRecord.chopped(1), 11, {0x28}))},
        {"name runs past the end", TestPeer::datagram(patched(kOnlineRecord, 30, {0x7F}))},
        {"negative name length",
         TestPeer::datagram(patched(kOnlineRecord, 27, {0xFF, 0xFF, 0xFF, 0xFF}))},
        {"name not UTF-8", TestPeer::datagram(patched(kOnlineRecord, 31, {0xC3}))},
        {"other magic", "kzjx" + TestPeer::scramble(kOnlineRecord)},
        {"left in clear", "kzjw" + kOnlineRecord},
        {"shorter than a header", TestPeer::datagram(kOnlineRecord.first(10))},
    };
    for (const Case& c : cases) {
        QString why;
        EXPECT_FALSE(TestPeer::parseDatagram(c.datagram, std::nullopt, &why)) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
    }
}

TEST(TestPeerCodec, TextDatagramCarriesTheEncryptedText) {
    // The cipher text follows the device block as one more string, and the record is made from
    // both together.
    QByteArray data = TestPeer::deviceBlock(onlineBlock());
    const QByteArray cipher = TestPeer::encMessage("héllo", "k");
    TestPeer::putString(data, cipher);
    const QByteArray d = TestPeer::datagram(TestPeer::record(1005, 0, data));

    const auto right = TestPeer::parseDatagram(d, QString("k"));
    ASSERT_TRUE(right);
    EXPECT_EQ(right->cipherText, cipher);
    EXPECT_EQ(right->text, QString("héllo"));
    const auto keyless = TestPeer::parseDatagram(d);
    ASSERT_TRUE(keyless);
    // Without a key the text stays unset, which differs from an empty text.
    EXPECT_FALSE(keyless->text);
    const auto wrong = TestPeer::parseDatagram(d, QString("other"));
    ASSERT_TRUE(wrong); // the layout is fine, only the text is unreadable
    // ECB has no integrity check: a wrong key mostly breaks the padding, but may by chance yield
    // other characters. So only the right text is ruled out.
    EXPECT_NE(wrong->text, QString("héllo"));
}

TEST(TestPeerCodec, MediaReply) {
    // Command 0x0452 is 1106, followed by a count of 2 and a length of 16, two ids of 8 bytes
    // each. A count of 3 would need 24 bytes.
    const QByteArray good = bytes({0, 0, 0x04, 0x52, 0, 0, 0, 2, 0, 0, 0, 16, //
                                   0, 0, 0,    0,    0, 0, 0, 5, 0, 0, 0, 0,  0, 0, 0, 7});
    const auto ids = TestPeer::parseMediaReply(good);
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (QList<qint64>{5, 7}));
    EXPECT_FALSE(TestPeer::parseMediaReply(patched(good, 7, {3})));    // count disagrees
    EXPECT_FALSE(TestPeer::parseMediaReply(patched(good, 3, {0x51}))); // another command
    EXPECT_FALSE(TestPeer::parseMediaReply(good.chopped(1)));
}

// An empty result means failure and cannot be mistaken for cipher text, as padding turns even an
// empty text into 16 bytes. With -K the key is used as given, so no salt or key derivation enters
// the output.
QByteArray opensslEncrypt(const QByteArray& plain, const QString& keyHex) {
    QProcess p;
    p.start("openssl", {"enc", "-aes-256-ecb", "-K", keyHex});
    if (!p.waitForStarted(5000))
        return {};
    p.write(plain);
    // openssl writes its last, padded block only at the end of its input; without this the wait
    // below would run out.
    p.closeWriteChannel();
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

TEST(TestPeerCrypto, EncMessageMatchesOpenssl) {
    if (QStandardPaths::findExecutable("openssl").isEmpty())
        GTEST_SKIP() << "openssl command not installed";
    const QString zeroKey(64, '0');
    // A key is brought to 32 bytes: "abc" gives 6 hex digits and is filled up with 58 zero digits,
    // while the 35-character key loses its "XYZ". A text of exactly 16 bytes gains a whole block
    // of padding, so its cipher text has 32.
    struct Case {
        QString text;
        QString key;
        QString keyHex; // the 32 key bytes, by hand
    } cases[] = {
        {"hello", "abc", "616263" + QString(58, '0')},
        {"Grüße 你好, longer than one block", "0123456789abcdef0123456789abcdefXYZ",
         "3031323334353637383961626364656630313233343536373839616263646566"},
        {"", "", zeroKey},
        {"exactly 16 bytes", "", zeroKey},
    };
    for (const Case& c : cases) {
        const QByteArray expected = opensslEncrypt(c.text.toUtf8(), c.keyHex).toHex();
        ASSERT_FALSE(expected.isEmpty()) << "openssl failed";
        const QByteArray hex = TestPeer::encMessage(c.text, c.key);
        EXPECT_EQ(hex, expected) << c.text.toStdString();
        EXPECT_EQ(TestPeer::decMessage(hex, c.key), c.text);
        EXPECT_FALSE(TestPeer::decMessage(hex.toUpper(), c.key));
        // Two digits are one byte, so what is left is no longer a whole number of blocks.
        EXPECT_FALSE(TestPeer::decMessage(hex.chopped(2), c.key));
    }
}

// --- The network harness ---

bool namespaceExists(const QString& ns) {
    QProcess p;
    p.start("ip", {"netns", "list"});
    p.waitForFinished(10000);
    // ip may print an id after the name, so the first word is compared, and compared whole: a name
    // that merely begins another is no match.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (QString::fromLatin1(line).section(' ', 0, 0) == ns)
            return true;
    return false;
}

TEST(LabSmoke, DatagramsCrossTheBridge) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host a = lab.addHost();
    const Netns::Host b = lab.addHost();
    TestPeer pa(a);
    TestPeer pb(b);

    // UDP keeps nothing for a socket that is not open yet, so both peers are built before the
    // first datagram leaves.
    ASSERT_TRUE(pa.sendTo(pa.discoveryDatagram(1001), pa.broadcastIp()));
    const auto probe = pb.waitFor(1001, a.ip());
    ASSERT_TRUE(probe);
    EXPECT_TRUE(probe->broadcast);
    EXPECT_EQ(probe->fromPort, TestPeer::kDefaultUdpPort);
    EXPECT_EQ(probe->device, pa.udpBlock());

    ASSERT_TRUE(pb.sendTo(pb.textDatagram(1004, "hi", "key"), a.ip()));
    const auto text = pa.waitFor(1004, b.ip(), 3000, QString("key"));
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->broadcast);
    EXPECT_EQ(text->text, QString("hi"));
}

TEST(LabSmoke, SubnetsStayApart) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host both = lab.addHost({0, 1});
    const Netns::Host onZero = lab.addHost({0});
    const Netns::Host onOne = lab.addHost({1});
    const auto addrs = Netns::Lab::run(both.ns, "ip", {"-4", "-o", "addr", "show"});
    ASSERT_TRUE(addrs);
    EXPECT_TRUE(addrs->contains("10.77.0.1/24")) << addrs->toStdString();
    EXPECT_TRUE(addrs->contains("10.77.1.1/24")) << addrs->toStdString();

    TestPeer second(both, 1);
    TestPeer zero(onZero);
    TestPeer one(onOne);
    ASSERT_TRUE(second.sendTo(second.discoveryDatagram(1002), second.broadcastIp()));
    // Waiting for the arrival first shows that the datagram was really sent, so the silence
    // checked next means something.
    EXPECT_TRUE(one.waitFor(1002, second.ip()));
    EXPECT_FALSE(zero.waitFor(1002, "", 300)); // another broadcast domain
}

TEST(LabSmoke, TcpRecordAcrossNamespaces) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host a = lab.addHost();
    const Netns::Host b = lab.addHost();
    TestPeer pa(a);
    TestPeer pb(b);
    ASSERT_TRUE(pa.listenTcp());
    // The exchange blocks this thread, so accepting needs another; listening has begun before, or
    // the connection could be refused. The future is declared after pa, so on an early return it
    // waits for the thread while pa still exists.
    auto accepted = std::async(std::launch::async, [&] { return pa.acceptOne(3000); });
    const TestPeer::TcpReply sent = pb.tcpExchange(a.ip(), quint16(pa.identity().port),
                                                   pb.longTextRecord("long text", "k"), 3000, true);
    EXPECT_TRUE(sent.connected);
    EXPECT_TRUE(sent.closedByPeer);
    const TestPeer::TcpReply got = accepted.get();
    ASSERT_TRUE(got.connected);
    QString why;
    const auto m = TestPeer::parseTcpRecord(got.bytes, QString("k"), &why);
    ASSERT_TRUE(m) << why.toStdString();
    EXPECT_EQ(m->command, 1105);
    EXPECT_EQ(m->device, pb.tcpBlock());
    EXPECT_EQ(m->text, QString("long text"));
}

TEST(LabSmoke, ProcessesRunInsideAndEverythingGoesAway) {
    NETNS_REQUIRE();
    QStringList created;
    qint64 pid = 0;
    {
        Netns::Lab lab;
        const Netns::Host h = lab.addHost();
        // Copied out now, because the lab is gone when the names are checked.
        created = lab.namespaces();
        QProcess* p = lab.start(h, "sleep", {"30"});
        ASSERT_TRUE(p);
        pid = p->processId();
        const auto where = Netns::Lab::run(h.ns, "ip", {"netns", "identify", QString::number(pid)});
        ASSERT_TRUE(where);
        EXPECT_EQ(where->trimmed(), h.ns.toLatin1());
    }
    // Signal 0 only asks whether the process exists. A killed child that nobody waited for would
    // still count as existing.
    EXPECT_NE(::kill(pid_t(pid), 0), 0); // killed and reaped
    for (const QString& ns : created)
        EXPECT_FALSE(namespaceExists(ns)) << ns.toStdString();
}

} // namespace
