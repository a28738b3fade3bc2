// The stream sender against a receiver scripted here byte by byte, so what the sender writes
// is checked against the conversation itself rather than against our own receiver.
#include "base/Config.h"
#include "net/TCPClient.h"
#include "support/ConfigGuard.h"
#include "support/Entries.h"
#include "support/Loopback.h"
#include "support/RandomBytes.h"
#include "support/RecordingWindow.h"
#include "support/WireBytes.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/StreamSender.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <gtest/gtest.h>

#include <future>
#include <sys/socket.h>
#include <thread>

namespace {
// The receiving end: plain reads of the big-endian values the protocol consists of.
class ScriptedReceiver {
public:
    explicit ScriptedReceiver(TCPClient& c) : c(c) {}
    QByteArray bytes(int n) {
        QByteArray b(n, '\0');
        return c.recvo(b.data(), n, 0) == n ? b : QByteArray();
    }
    qint64 integer() {
        const QByteArray b = bytes(4);
        return b.size() == 4 ? qint32(qFromBigEndian<quint32>(b.constData())) : -999999;
    }
    QByteArray string() { return bytes(int(integer())); }
    // The preamble, greeting, command, scrambling flag and header, as one skips them to answer.
    void skipOpening() {
        integer();
        string();
        integer();
        bytes(1);
        string();
    }
    void putInt(qint32 v) {
        const quint32 be = qToBigEndian(quint32(v));
        c.send(&be, 4, 0);
    }
    void putString(const QByteArray& s) {
        putInt(qint32(s.size()));
        c.send(s.constData(), int(s.size()), 0);
    }

private:
    TCPClient& c;
};

// Small socket buffers, so that a sender writing a large entry blocks until we read.
void shrinkBuffers(int fd) {
    const int size = 32 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

class FileSendWire : public ::testing::TestWithParam<bool> {
protected:
    ConfigGuard saved;
};
} // namespace

// Three entries; the second is cancelled by the receiver before its turn, after a cancel
// naming no entry: its data is the single stop marker and the third follows normally.
TEST_P(FileSendWire, ChunksCancelAndScrambleAsTheConversationSays) {
    const bool scramble = GetParam();
    config.enc_data = scramble;
    Loopback link;
    ASSERT_TRUE(link.open());
    shrinkBuffers(link.near->getFd());
    shrinkBuffers(link.far->getFd());
    const QByteArray first = randomBytes(1048577, 1), second = randomBytes(5000, 2),
                     third = randomBytes(3, 3);
    std::vector<std::unique_ptr<LFile>> entries;
    entries.emplace_back(memoryEntry("first.bin", first));
    entries.emplace_back(memoryEntry("second.bin", second));
    entries.emplace_back(memoryEntry("third.bin", third));
    Device from, to;
    from.setDevIp("10.0.0.1");
    to.setDevName("Phone");
    RecordingWindow window;
    std::thread sender([&] {
        StreamSender(window, config)
            .send(from, to, std::move(link.near),
                  {entries[0].get(), entries[1].get(), entries[2].get()});
    });
    ScriptedReceiver r(*link.far);

    EXPECT_EQ(r.integer(), -2);
    const QJsonObject greeting = QJsonDocument::fromJson(r.string()).object();
    EXPECT_EQ(greeting.value("devIp").toString(), "10.0.0.1");
    EXPECT_EQ(r.integer(), 1101);
    EXPECT_EQ(r.bytes(1), QByteArray(1, scramble ? 1 : 0));
    const QJsonArray files = QJsonDocument::fromJson(r.string()).object().value("files").toArray();
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files[0].toObject().value("length").toInteger(), 1048577);
    r.putInt(1102);
    r.putString("00000000000000000000000000000000"); // no such entry: ignored
    r.putString(files[1].toObject().value("fileId").toString().toUtf8());
    // The cancel travels while the sender is still blocked writing the first entry.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    EXPECT_EQ(r.integer(), 1048576);
    const QByteArray chunk1 = r.bytes(1048576);
    EXPECT_EQ(r.integer(), 1);
    const QByteArray chunk2 = r.bytes(1);
    const QByteArray wantHead = first.left(1048576), wantTail = first.right(1);
    EXPECT_TRUE(chunk1 == (scramble ? wire::scrambled(wantHead, 0) : wantHead));
    EXPECT_EQ(chunk2, scramble ? wire::scrambled(wantTail, 1048576) : wantTail);
    EXPECT_EQ(r.integer(), -2) << "the cancelled entry must be a lone stop marker";
    EXPECT_EQ(r.integer(), 3);
    EXPECT_EQ(r.bytes(3), scramble ? wire::scrambled(third, 0) : third);
    link.far->close();
    sender.join();
    EXPECT_TRUE(entries[0]->notCancelled());
    EXPECT_FALSE(entries[1]->notCancelled());
    EXPECT_EQ(entries[0]->getProgress(), 100);
}

INSTANTIATE_TEST_SUITE_P(Scrambling, FileSendWire, ::testing::Values(false, true));

// A receiver that accepts and then takes nothing more (its host gone, its program stuck): the
// send that cannot go on fails at the stall bound, and the card ends failed with the cause,
// where it would otherwise read as in progress for ever.
TEST(FileSendWire, AReceiverThatTakesNothingMoreFailsTheEntryAtTheBound) {
    RecordingWindow window;
    Loopback link;
    ASSERT_TRUE(link.open());
    shrinkBuffers(link.near->getFd());
    shrinkBuffers(link.far->getFd());
    std::unique_ptr<LFile> entry(memoryEntry("big.bin", randomBytes(8 * 1048576, 4)));
    StreamSender sending(window, config);
    sending.setStallBound(500);
    auto sender = std::async(std::launch::async, [&] {
        sending.send(Device(), Device(), std::move(link.near), {entry.get()});
    });
    ScriptedReceiver r(*link.far);
    r.skipOpening();
    r.putInt(1102); // and nothing is read from here on
    const bool ended = sender.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the sender still waits on a receiver that takes nothing";
    link.far->close(); // lets a sender that still waits end
    sender.get();
    QCoreApplication::sendPostedEvents();
    const std::vector<RecordingWindow::Card> cards = window.cardsOf(false);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_FALSE(window.finishOf(cards[0]).ok);
    EXPECT_EQ(window.finishOf(cards[0]).reason, "连接已断开");
}

TEST(FileSendWire, RefusalEndsTheConversation) {
    RecordingWindow window;
    Loopback link;
    ASSERT_TRUE(link.open());
    std::unique_ptr<LFile> entry(memoryEntry("x", "abc"));
    std::thread sender([&] {
        StreamSender(window, config).send(Device(), Device(), std::move(link.near), {entry.get()});
    });
    ScriptedReceiver r(*link.far);
    r.skipOpening();
    r.putInt(1103);
    EXPECT_TRUE(r.bytes(1).isEmpty()) << "data after a refusal";
    sender.join();
    // The refused entry's card ends at once, saying so, and moved nothing.
    const std::vector<RecordingWindow::Card> cards = window.cardsOf(false);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_FALSE(window.finishOf(cards[0]).ok);
    EXPECT_EQ(window.finishOf(cards[0]).reason, "对方已拒绝");
    EXPECT_EQ(window.progressCount(), 0u);
}
