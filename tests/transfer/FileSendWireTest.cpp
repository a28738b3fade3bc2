// The stream sender against a receiver scripted here byte by byte, so what the sender writes
// is checked against the conversation itself rather than against our own receiver.
#include "app/Config.h"
#include "net/TCPClient.h"
#include "net/TCPServer.h"
#include "support/ConfigGuard.h"
#include "transfer/FileSend.h"
#include "transfer/LFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <gtest/gtest.h>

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

QByteArray pattern(int size, int seed) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed) & 0xff);
    return b;
}

// What a scrambled chunk must look like: (b - 1) XOR the low byte of its file position.
QByteArray scrambled(const QByteArray& plain, qint64 position) {
    QByteArray out = plain;
    for (int k = 0; k < out.size(); ++k)
        out[k] = char(((quint8(out[k]) - 1) & 0xff) ^ quint8(position + k));
    return out;
}

// Small socket buffers, so that a sender writing a large entry blocks until we read.
void shrinkBuffers(int fd) {
    const int size = 32 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

LFile* inMemory(const QString& name, const QByteArray& bytes) {
    auto* e = new LFile;
    e->setFileName(name);
    e->setByteArray(bytes);
    e->setFileSize(bytes.size());
    return e;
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
    TCPServer server(0);
    ASSERT_EQ(server.bind(), 1);
    const QByteArray first = pattern(1048577, 1), second = pattern(5000, 2), third = pattern(3, 3);
    std::vector<std::unique_ptr<LFile>> entries;
    entries.emplace_back(inMemory("first.bin", first));
    entries.emplace_back(inMemory("second.bin", second));
    entries.emplace_back(inMemory("third.bin", third));
    Device from, to;
    from.setDevIp("10.0.0.1");
    to.setDevName("Phone");
    std::thread sender([&] {
        auto connection = std::make_unique<TCPClient>("127.0.0.1", server.getPort());
        ASSERT_TRUE(connection->connect());
        shrinkBuffers(connection->getFd());
        FileSend().send(from, to, std::move(connection),
                        {entries[0].get(), entries[1].get(), entries[2].get()});
    });
    std::unique_ptr<TCPClient> peer = server.accept();
    ASSERT_TRUE(peer);
    shrinkBuffers(peer->getFd());
    ScriptedReceiver r(*peer);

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
    EXPECT_TRUE(chunk1 == (scramble ? scrambled(wantHead, 0) : wantHead));
    EXPECT_EQ(chunk2, scramble ? scrambled(wantTail, 1048576) : wantTail);
    EXPECT_EQ(r.integer(), -2) << "the cancelled entry must be a lone stop marker";
    EXPECT_EQ(r.integer(), 3);
    EXPECT_EQ(r.bytes(3), scramble ? scrambled(third, 0) : third);
    peer->close();
    sender.join();
    EXPECT_TRUE(entries[0]->isNextStep());
    EXPECT_FALSE(entries[1]->isNextStep());
    EXPECT_EQ(entries[0]->getProgress(), 100);
}

INSTANTIATE_TEST_SUITE_P(Scrambling, FileSendWire, ::testing::Values(false, true));

TEST(FileSendWire, RefusalEndsTheConversation) {
    TCPServer server(0);
    ASSERT_EQ(server.bind(), 1);
    std::unique_ptr<LFile> entry(inMemory("x", "abc"));
    std::thread sender([&] {
        auto connection = std::make_unique<TCPClient>("127.0.0.1", server.getPort());
        ASSERT_TRUE(connection->connect());
        FileSend().send(Device(), Device(), std::move(connection), {entry.get()});
    });
    std::unique_ptr<TCPClient> peer = server.accept();
    ASSERT_TRUE(peer);
    ScriptedReceiver r(*peer);
    r.integer();
    r.string();
    r.integer();
    r.bytes(1);
    r.string();
    r.putInt(1103);
    EXPECT_TRUE(r.bytes(1).isEmpty()) << "data after a refusal";
    sender.join();
    EXPECT_TRUE(entry->getUuid().isEmpty()) << "a refused entry was started";
}
