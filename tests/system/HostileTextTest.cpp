// Chat texts at and past the bound of what a peer may send, against a real copy in its own
// namespace: the ones within it reach its chat list whole, the others are refused, and the
// copy's window and its discovery keep answering.
#include "Copies.h"

#include <gtest/gtest.h>

namespace {
constexpr int kScan = 1001, kOnline = 1002, kLongText = 1105;
constexpr int kMaxTextBytes = 1000000;

// A pasted key or blob: no place to break a line anywhere, the costliest text to lay out.
QString unbrokenWord(int size) {
    QString text;
    for (int i = 0; text.size() < size; ++i)
        text += QString::number(0x9e3779b97f4a7c15ULL * unsigned(i + 1), 36);
    text.truncate(size);
    return text;
}

// The stream protocol's text: greeting, command, no clipboard, the encrypted text as a string
// whose length prefix says `announced`.
QByteArray streamText(const QByteArray& cipher, qint32 announced) {
    QByteArray out = "kzjw";
    TestPeer::putInt(out, -2);
    TestPeer::putString(out, R"({"devIP":"10.77.0.9","devName":"streamer","dataVersion":4})");
    TestPeer::putInt(out, kLongText);
    TestPeer::putByte(out, 0);
    TestPeer::putInt(out, announced);
    return out + cipher;
}
QByteArray streamText(const QByteArray& cipher) {
    return streamText(cipher, qint32(cipher.size()));
}
} // namespace

TEST(HostileTexts, TextsPastTheBoundAreRefusedAndTheCopyKeepsAnswering) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host ha = lab.addHost(), hp = lab.addHost();
    TestPeer peer(hp);
    CopyHome home;
    Watched copy(lab, ha, home);
    ASSERT_TRUE(copy.process());
    ASSERT_TRUE(peer.waitFor(kOnline, ha.ip(), 5000));

    const QString under = unbrokenWord(kMaxTextBytes - 1);
    const QString over(kMaxTextBytes + 1, 'x');
    const struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"stream, announcing 64 MB", streamText(QByteArray(1000, '0'), 64 * 1000 * 1000)},
        {"stream, one byte over", streamText(TestPeer::encMessage(over, chatKey))},
        {"first generation, one byte over", peer.longTextRecord(over, chatKey)},
        {"stream, one byte under", streamText(TestPeer::encMessage(under, chatKey))},
        {"first generation, one byte under", peer.longTextRecord(under, chatKey)},
    };
    for (const Case& c : cases) {
        const TestPeer::TcpReply r = peer.tcpExchange(ha.ip(), 5856, c.bytes, 10000, true);
        EXPECT_TRUE(r.connected) << c.what;
        EXPECT_TRUE(r.closedByPeer) << c.what << ": the copy kept the connection open";
    }
    for (int i = 0; i < 2; ++i) {
        const auto got = copy.nextMessage(10000);
        ASSERT_TRUE(got) << "text " << i << " within the bound did not arrive";
        EXPECT_TRUE(got->second == under)
            << "text " << i << " arrived with " << got->second.size() << " characters";
    }

    // The window answers at once, with both bubbles holding the whole text (it froze for
    // minutes laying out such a text).
    copy.command("bubbles");
    EXPECT_TRUE(copy.waitLine([](const QByteArray& l) { return l == "end"; }, 5000))
        << "the window did not answer within 5 s";
    const QByteArray whole = "bubble L " + under.toUtf8().toHex();
    qsizetype bubbles = 0, messages = 0;
    for (const QByteArray& line : copy.allLines()) {
        bubbles += line == whole;
        messages += line.startsWith("message ");
    }
    EXPECT_EQ(bubbles, 2);
    EXPECT_EQ(messages, 2) << "a text past the bound arrived";

    peer.drain();
    ASSERT_TRUE(peer.sendTo(peer.discoveryDatagram(kScan), ha.ip()));
    EXPECT_TRUE(peer.waitFor(kOnline, ha.ip(), 3000)) << "discovery stopped answering";
}
