/*
 * Checks PeerProtocol in both directions against packets put together by the wire helpers: block()
 * lays out a peer's fields, record() adds a command, and datagram() turns the record into the
 * finished packet. The parsing tests change one field or damage the bytes, then look at the
 * returned command, device and text. A refused packet gives a false result, so tests assert it
 * before dereferencing. The building test goes the other way and compares whole packets byte for
 * byte.
 */
#include "net/PeerProtocol.h"

#include "base/Config.h"
#include "net/Commands.h"
#include "support/ConfigGuard.h"
#include "support/WireBytes.h"

#include <gtest/gtest.h>

#include <random>

using namespace wire;

TEST(PeerProtocol, ParsesAPeerDatagramField) {
    Block b;
    // Read as an unsigned byte this would come back as 255, so the -1 expected below proves the
    // sign survives.
    b.charge = char(-1);
    const QByteArray bytes = datagram(record(CMD_ONLINE, 0, block(b)));
    const auto got = PeerProtocol::parseDatagram(bytes.constData(), int(bytes.size()));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->command, CMD_ONLINE);
    const Device& d = got->device;
    EXPECT_EQ(d.getDevPort(), 5856);
    EXPECT_EQ(d.getDevIp(), "10.99.0.7");
    EXPECT_EQ(d.getDevName(), "PC-1");
    EXPECT_EQ(d.getDevMode(), 2);
    EXPECT_EQ(d.getUniqueUUid(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(d.getDataVersion(), 4);
    EXPECT_EQ(d.getBatteryLevel(), 80);
    EXPECT_EQ(d.getChargeStatus(), -1);
    EXPECT_TRUE(d.getDevNetMask().isEmpty());
    EXPECT_GT(d.getSetTime(), 0);
}

// The identifier is split at its first dash and the rest must be a number as a whole: "abc-7-9"
// gives "abc", and "7-9" counts as version 0. No dash at all means version 3, while a dash with
// nothing usable after it means 0.
TEST(PeerProtocol, IdentifierVersionRules) {
    struct Case {
        QByteArray id;
        const char* wantId;
        int wantVersion;
    } cases[] = {
        {"abc-4", "abc", 4}, {"abc", "abc", 3},     {"abc-x", "abc", 0},
        {"abc-", "abc", 0},  {"abc-7-9", "abc", 0},
    };
    for (const Case& c : cases) {
        Block b;
        b.id = c.id;
        const QByteArray bytes = datagram(record(CMD_SCAN, 0, block(b)));
        const auto got = PeerProtocol::parseDatagram(bytes.constData(), int(bytes.size()));
        ASSERT_TRUE(got) << c.id.constData();
        EXPECT_EQ(got->device.getUniqueUUid(), c.wantId) << c.id.constData();
        EXPECT_EQ(got->device.getDataVersion(), c.wantVersion) << c.id.constData();
    }
}

// A name is read as at most 64 characters, whatever a datagram or a record carries, and the
// cut never leaves half a character.
TEST(PeerProtocol, NamesAreReadAsAtMost64Characters) {
    // The limit counts UTF-16 units, not bytes. 63 letters plus this emoji make 65 units, and a
    // cut at 64 would split the pair, so the whole emoji goes; after 62 letters it ends exactly at
    // 64 and stays.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 halves
    const struct {
        QString name;
        QString read;
    } cases[] = {
        {QString(64, 'a'), QString(64, 'a')},
        {QString(3000, 'b'), QString(64, 'b')},
        {QString(63, 'c') + emoji, QString(63, 'c')},
        {QString(62, 'd') + emoji + "e", QString(62, 'd') + emoji},
        {QString(100, QChar(0x4E2D)), QString(64, QChar(0x4E2D))},
    };
    for (const auto& c : cases) {
        Block b;
        b.name = c.name.toUtf8();
        const QByteArray bytes = datagram(record(CMD_ONLINE, 0, block(b)));
        const auto got = PeerProtocol::parseDatagram(bytes.constData(), int(bytes.size()));
        ASSERT_TRUE(got) << c.name.size();
        EXPECT_EQ(got->device.getDevName(), c.read) << c.name.size();
    }
}

TEST(PeerProtocol, RejectsWhatIsNotADatagram) {
    Block noIp;
    noIp.ip = "";
    // A valid packet to derive broken ones from, so that each is refused for its own defect.
    const QByteArray good = datagram(record(CMD_ONLINE, 0, block(Block{})));
    const struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", ""},
        {"magic only", "kzjw"},
        {"magic and short header", good.left(15)},
        {"wrong magic", "kzjx" + good.mid(4)},
        {"no address", datagram(record(CMD_ONLINE, 0, block(noIp)))},
        {"record in clear", "kzjw" + record(CMD_ONLINE, 0, block(Block{}))},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(PeerProtocol::parseDatagram(c.bytes.constData(), int(c.bytes.size())))
            << c.what;
}

// Whatever arrives, the parser stays inside the bytes it was given (checked by the sanitizers).
TEST(PeerProtocol, SurvivesRandomAndTruncatedInput) {
    // The fixed seed repeats the same damage on every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    Block b;
    const QByteArray text = str(QByteArray(300, 'f'));
    const QByteArray good = datagram(record(CMD_TEXT, 0, block(b) + text));
    for (int cut = 0; cut <= good.size(); ++cut) {
        // The shortened copy has its own buffer, so a read past the cut does not land unnoticed in
        // the rest of the good packet.
        const QByteArray part = good.left(cut);
        PeerProtocol::parseDatagram(part.constData(), int(part.size()));
    }
    for (int round = 0; round < 2000; ++round) {
        QByteArray junk = good;
        // The bound is drawn again on each pass, so between one and eight bytes are overwritten,
        // with small counts more likely.
        for (int k = 0; k < 1 + int(rng() % 8); ++k)
            junk[int(rng() % junk.size())] = char(rng());
        PeerProtocol::parseDatagram(junk.constData(), int(junk.size()));
    }
    // The undamaged packet must parse; otherwise the loops above might only exercise early
    // refusals. Its 300 characters also show that text is not held to the 64 of a name.
    const auto whole = PeerProtocol::parseDatagram(good.constData(), int(good.size()));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->text, QString(300, 'f'));
}

TEST(PeerProtocol, BuildsTheDatagramAPeerExpects) {
    // Must come before the writes to the shared config below.
    const ConfigGuard saved;
    config.tcpPort = 5999;
    config.userName = QString::fromUtf8("桌面");
    config.uniqueUUid = "ffeeddccbbaa99887766554433221100";
    Device adapter;
    adapter.setDevIp("10.99.0.1");
    adapter.setBatteryLevel(-1);
    adapter.setChargeStatus(1);
    const QString text = "00ff";
    Block want;
    want.port = 5999;
    want.ip = "10.99.0.1";
    want.name = "桌面";
    // The builder appends the "-4" itself, since the configured identifier has no version.
    want.id = "ffeeddccbbaa99887766554433221100-4";
    want.battery = -1;
    want.charge = 1;
    EXPECT_EQ(PeerProtocol::buildDatagram(CMD_SCAN, adapter),
              datagram(record(CMD_SCAN, 0, block(want))));
    // The optional text follows the block; without it, as in the scan above, the record ends
    // there.
    EXPECT_EQ(PeerProtocol::buildDatagram(CMD_TEXT, adapter, &text),
              datagram(record(CMD_TEXT, 0, block(want) + str("00ff"))));
}
