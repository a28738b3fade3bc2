// Files and folders between two copies over the stream protocol, checked byte for byte.
#include "Copies.h"
#include "FileChecks.h"
#include "StreamWire.h"
#include "support/Files.h"

#include <QStorageInfo>
#include <algorithm>
#include <future>
#include <gtest/gtest.h>

#include <QtEndian>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kVersion = 4;

QByteArray sendFileCommand(const Netns::Host& to, const QStringList& paths) {
    QByteArray line = "sendfile " + to.ip().toUtf8() + " 5856 " + QByteArray::number(kVersion);
    for (const QString& p : paths)
        line += " " + p.toUtf8().toHex();
    return line;
}

struct Pair {
    Netns::Lab lab;
    Netns::Host hs = lab.addHost(), hr = lab.addHost();
    CopyHome senderHome, receiverHome;
    std::optional<Watched> sender, receiver;
    Pair(const QStringList& senderSettings, const QStringList& receiverSettings)
        : senderHome(senderSettings), receiverHome(receiverSettings) {
        sender.emplace(lab, hs, senderHome);
        receiver.emplace(lab, hr, receiverHome);
    }
    bool ready() {
        return sender->process() && receiver->process() &&
               sender->waitPeers([&](auto k) { return k.contains(hr.ip().toUtf8() + ":5856"); },
                                 3000);
    }
};
} // namespace

namespace {
// What a copy's chat list holds now, one line a bubble ("bubble L|R HEX", "card L|R HEX HEX").
QList<QByteArray> chatList(Watched& copy) {
    const qsizetype from = copy.allLines().size();
    copy.command("bubbles");
    QList<QByteArray> out;
    copy.waitLine([](const QByteArray& l) { return l == "end"; }, 5000);
    const QList<QByteArray>& lines = copy.allLines();
    for (qsizetype i = from; i < lines.size() && lines[i] != "end"; ++i)
        if (lines[i].startsWith("bubble ") || lines[i].startsWith("card "))
            out << lines[i];
    return out;
}
QByteArray hex(const QString& text) {
    return text.toUtf8().toHex();
}
} // namespace

// Two copies driven through their windows as a person would: a text typed and sent with
// Return, a file and a folder sent by picking the peer in the window's selector.
TEST(Windows, ATypedTextAndPickedFilesAndFoldersReachThePeersChatList) {
    NETNS_REQUIRE();
    Pair pair({}, {});
    ASSERT_TRUE(pair.ready());
    const QString text = QString::fromUtf8("你好，这是从窗口发的");
    pair.sender->command("type " + hex(text));
    ASSERT_TRUE(pair.receiver->waitLine(
        [&](const QByteArray& l) { return l.startsWith("message ") && l.endsWith(hex(text)); },
        5000));
    EXPECT_TRUE(chatList(*pair.receiver).contains("bubble L " + hex(text)));
    EXPECT_TRUE(chatList(*pair.sender).contains("bubble R " + hex(text)));
    // Ctrl+Return: the text lands on the peer's clipboard as well; Return alone did not.
    EXPECT_FALSE(pair.receiver->allLines().contains("copy " + hex(text)));
    pair.sender->command("type " + hex("clip me") + " ctrl");
    EXPECT_TRUE(pair.receiver->waitLine(
        [&](const QByteArray& l) { return l == "copy " + hex("clip me"); }, 5000));

    const QString file = pair.senderHome.tmp() + "/picked.bin";
    writeRandom(file, 3 * 1048576 + 7, 21);
    pair.sender->command("pick " + pair.hr.ip().toUtf8() + " " + hex(file));
    const auto got = finished(*pair.receiver, 1, true, 20000);
    ASSERT_EQ(got.count("picked.bin"), 1u);
    EXPECT_TRUE(got.at("picked.bin").ok);
    EXPECT_EQ(sha256(got.at("picked.bin").path), sha256(file));
    ASSERT_EQ(finished(*pair.sender, 1, false, 10000).size(), 1u);
    EXPECT_TRUE(
        chatList(*pair.receiver)
            .contains("card L " + hex("picked.bin") + " " + hex(QString::fromUtf8("接收成功"))));
    EXPECT_TRUE(
        chatList(*pair.sender)
            .contains("card R " + hex("picked.bin") + " " + hex(QString::fromUtf8("发送成功"))));
}

class StreamSizes : public ::testing::TestWithParam<bool> {};

TEST_P(StreamSizes, EveryFileArrivesWithTheSameHash) {
    NETNS_REQUIRE();
    const bool scramble = GetParam();
    Pair pair({scramble ? "enc_data=true" : "enc_data=false"}, {});
    ASSERT_TRUE(pair.ready());
    const qint64 sizes[] = {0, 1, 1048575, 1048576, 1048577, 3 * 1048576 + 7};
    QStringList paths;
    for (qint64 size : sizes) {
        paths << pair.senderHome.tmp() + "/f" + QString::number(size) + ".bin";
        writeRandom(paths.back(), size, unsigned(size));
    }
    pair.sender->command(sendFileCommand(pair.hr, paths));
    const auto got = finished(*pair.receiver, int(paths.size()), true, 30000);
    const auto sent = finished(*pair.sender, int(paths.size()), false, 30000);
    ASSERT_EQ(got.size(), paths.size());
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        ASSERT_TRUE(got.count(name)) << name.toStdString();
        EXPECT_TRUE(got.at(name).ok) << name.toStdString();
        EXPECT_EQ(got.at(name).path, pair.receiverHome.receiveFolder() + "/" + name);
        EXPECT_EQ(sha256(got.at(name).path), sha256(path)) << name.toStdString();
        EXPECT_TRUE(sent.count(name) && sent.at(name).ok) << name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Scrambling, StreamSizes, ::testing::Values(false, true));

TEST(StreamTransfer, FolderTreeArrivesWholeUnderAFreeName) {
    NETNS_REQUIRE();
    Pair pair({}, {});
    ASSERT_TRUE(pair.ready());
    const QString src = pair.senderHome.tmp() + "/相册";
    writeRandom(src + "/a.txt", 1000, 1);
    writeRandom(src + "/子目录/b é.bin", 2 * 1048576 + 3, 2);
    writeRandom(src + "/子目录/deeper/c", 0, 3);
    for (int i = 0; i < 300; ++i) // many parts, each far below one percent of the folder
        writeRandom(src + "/many/" + QString::number(i), 100, unsigned(10 + i));
    QDir().mkpath(src + "/empty");
    QDir().mkpath(pair.receiverHome.receiveFolder() + "/相册"); // taken: a free name is used
    pair.sender->command(sendFileCommand(pair.hr, {src}));
    const auto got = finished(*pair.receiver, 1, true, 30000);
    ASSERT_EQ(got.count("相册"), 1u);
    EXPECT_TRUE(got.at("相册").ok);
    EXPECT_EQ(got.at("相册").path, pair.receiverHome.receiveFolder() + "/相册(1)");
    auto want = tree(src);
    want.erase("empty/"); // empty folders are not part of a transfer
    EXPECT_EQ(tree(got.at("相册").path), want);
    ASSERT_FALSE(finished(*pair.sender, 1, false, 10000).empty());
    // Whole-percent steps for the folder as a whole on both sides, not one report per part.
    for (Watched* side : {&*pair.sender, &*pair.receiver}) {
        const QList<int> steps = progressOf(*side, "相册");
        ASSERT_FALSE(steps.isEmpty());
        EXPECT_LE(steps.size(), 100);
        EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()) &&
                    std::adjacent_find(steps.begin(), steps.end()) == steps.end())
            << "progress must only rise";
        EXPECT_EQ(steps.last(), 100);
    }
}

TEST(StreamTransfer, RefusalWritesNothingAndConsentReceives) {
    NETNS_REQUIRE();
    Pair pair({}, {"accept_recv_files=false"});
    ASSERT_TRUE(pair.ready());
    const QString refused = pair.senderHome.tmp() + "/refused.bin";
    const QString file = pair.senderHome.tmp() + "/asked.bin";
    writeRandom(refused, 5000, 8);
    writeRandom(file, 5000, 9);
    pair.sender->command(sendFileCommand(pair.hr, {refused}));
    ASSERT_TRUE(
        pair.receiver->waitLine([](const QByteArray& l) { return l == "request 1"; }, 5000));
    pair.receiver->command("answer 0");
    // Both cards end at once, each saying who said no, and nothing moved.
    const auto notTaken = finished(*pair.receiver, 1, true, 5000);
    ASSERT_EQ(notTaken.count("refused.bin"), 1u);
    EXPECT_FALSE(notTaken.at("refused.bin").ok);
    const auto notSent = finished(*pair.sender, 1, false, 5000);
    ASSERT_EQ(notSent.count("refused.bin"), 1u);
    EXPECT_FALSE(notSent.at("refused.bin").ok);
    const QString here = cardStatuses(*pair.receiver)["refused.bin"];
    EXPECT_TRUE(here.contains("已拒绝") && !here.contains("对方")) << here.toStdString();
    EXPECT_TRUE(cardStatuses(*pair.sender)["refused.bin"].contains("对方已拒绝"));
    EXPECT_EQ(tree(pair.receiverHome.receiveFolder()),
              (std::map<QString, QByteArray>{{".cache/", {}}}));
    for (const QByteArray& l : pair.sender->allLines())
        EXPECT_FALSE(l.startsWith("progress ")) << "a refused transfer moved bytes";

    pair.sender->command(sendFileCommand(pair.hr, {file}));
    ASSERT_TRUE(
        pair.receiver->waitLine([](const QByteArray& l) { return l == "request 1"; }, 5000));
    pair.receiver->command("answer 1");
    const auto got = finished(*pair.receiver, 2, true, 10000);
    ASSERT_EQ(got.count("asked.bin"), 1u);
    EXPECT_TRUE(got.at("asked.bin").ok);
    EXPECT_EQ(sha256(got.at("asked.bin").path), sha256(file));
}

// Cancel while the first of two entries runs; the second one must still arrive whole.
class StreamCancel : public ::testing::TestWithParam<bool> {};

TEST_P(StreamCancel, CancelledEntryFailsOnBothSidesAndTheNextArrives) {
    NETNS_REQUIRE();
    const bool fromReceiver = GetParam();
    Pair pair({}, {});
    ASSERT_TRUE(pair.ready());
    const QString big = pair.senderHome.tmp() + "/big.bin",
                  next = pair.senderHome.tmp() + "/next.bin";
    writeRandom(big, 400LL * 1048576, 4);
    writeRandom(next, 1048576 + 5, 5);
    pair.sender->command(sendFileCommand(pair.hr, {big, next}));
    Watched& canceller = fromReceiver ? *pair.receiver : *pair.sender;
    QByteArray uuid;
    ASSERT_TRUE(canceller.waitLine(
        [&](const QByteArray& l) {
            const QList<QByteArray> p = l.split(' ');
            if (p[0] == "file" && QByteArray::fromHex(p.value(4)) == "big.bin")
                uuid = p[1];
            return p[0] == "progress" && p[1] == uuid && p.value(2).toInt() >= 40;
        },
        20000));
    // Through the window: the card's menu, "删除".
    canceller.command("cancelcard " + uuid);
    const auto got = finished(*pair.receiver, 2, true, 60000);
    const auto sent = finished(*pair.sender, 2, false, 60000);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(got.at("big.bin").ok);
    EXPECT_FALSE(sent.at("big.bin").ok);
    EXPECT_TRUE(got.at("next.bin").ok);
    EXPECT_TRUE(sent.at("next.bin").ok);
    EXPECT_EQ(sha256(got.at("next.bin").path), sha256(next));
}

INSTANTIATE_TEST_SUITE_P(Sides, StreamCancel, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Receiver" : "Sender"; });

namespace {
using StreamWire::chunk;
using StreamWire::file;
using StreamWire::hostileTransfer;

// A receiving copy and a test peer that plays a sender byte by byte.
struct HostileLab {
    Netns::Lab lab;
    const Netns::Host hr = lab.addHost(), hp = lab.addHost();
    TestPeer peer{hp};
    CopyHome home;
    Watched receiver{lab, hr, home};
    bool ready() { return receiver.process() && peer.waitFor(1002, hr.ip(), 3000); }
};
} // namespace

namespace {
// Peak resident memory of a process, from /proc; -1 when it cannot be read.
qint64 peakResidentKiB(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
} // namespace

// A header of 64 MiB that is nothing but empty children would make tens of millions of entries
// before anyone is asked: the copy refuses it unparsed, keeps its memory and goes on serving.
TEST(StreamTransfer, AHeaderBombCostsTheCopyNothing) {
    NETNS_REQUIRE();
    HostileLab t;
    ASSERT_TRUE(t.ready());
    const qint64 pid = t.receiver.process()->processId();
    const qint64 before = peakResidentKiB(pid);
    const QByteArray children = QByteArray("{},").repeated((64 << 20) / 3 - 100).chopped(1);
    const QByteArray bomb = hostileTransfer(
        R"([{"fileId":"b","fileType":6,"name":"bomb","length":0,"children":[)" + children + "]}]",
        "");
    const TestPeer::TcpReply r = t.peer.tcpExchange(t.hr.ip(), 5856, bomb, 20000, true);
    EXPECT_TRUE(r.closedByPeer);
    const qint64 after = peakResidentKiB(pid);
    std::printf("peak resident memory of the copy: %lld KiB before, %lld KiB after the bomb\n",
                before, after);
    // The header itself is read (64 MiB), nothing is made of it.
    EXPECT_LT(after - before, 160 * 1024);
    const QByteArray good = hostileTransfer("[" + file("after.txt", 2) + "]", chunk("ok"));
    t.peer.tcpExchange(t.hr.ip(), 5856, good, 3000, true);
    EXPECT_TRUE(t.receiver.waitLine(
        [&](const QByteArray& l) { return l.startsWith("done ") && l.split(' ').value(2) == "1"; },
        5000));
}

// Two senders of one name at the same moment: each file is created exclusively, so both land,
// under two names, each with its own bytes.
TEST(StreamTransfer, TwoSendersOfOneNameAtOnceLandAsTwoFiles) {
    NETNS_REQUIRE();
    HostileLab t;
    const Netns::Host second = t.lab.addHost();
    TestPeer other{second};
    ASSERT_TRUE(t.ready());
    constexpr int kTrials = 20;
    for (int trial = 0; trial < kTrials; ++trial) {
        const QString name = QString("same%1.txt").arg(trial);
        const QByteArray header = "[" + file(name.toUtf8(), 4) + "]";
        auto a = std::async(std::launch::async, [&] {
            return t.peer.tcpExchange(t.hr.ip(), 5856, hostileTransfer(header, chunk("AAAA")), 5000,
                                      true);
        });
        auto b = std::async(std::launch::async, [&] {
            return other.tcpExchange(t.hr.ip(), 5856, hostileTransfer(header, chunk("BBBB")), 5000,
                                     true);
        });
        a.get();
        b.get();
        const QString folder = t.home.receiveFolder();
        const QStringList landed =
            QDir(folder).entryList({QString("same%1*").arg(trial)}, QDir::Files, QDir::Name);
        ASSERT_EQ(landed.size(), 2) << "trial " << trial << ": " << landed.join(' ').toStdString();
        QStringList contents;
        for (const QString& f : landed)
            contents << QString::fromLatin1(readFile(folder + "/" + f));
        contents.sort();
        EXPECT_EQ(contents, QStringList({"AAAA", "BBBB"})) << "trial " << trial;
    }
}

// Whatever a sender claims, nothing lands outside the receive folder, and the copy goes on
// serving the next connection.
TEST(StreamTransfer, HostileSendersWriteNothingOutsideTheReceiveFolder) {
    NETNS_REQUIRE();
    HostileLab t;
    ASSERT_TRUE(t.ready());
    QByteArray bigLength;
    TestPeer::putInt(bigLength, 2000000);
    QByteArray hugeString = "kzjw";
    TestPeer::putInt(hugeString, -2);
    TestPeer::putInt(hugeString, 0x7fffffff);
    // Within the bound of other strings, far beyond any greeting: not waited for.
    QByteArray longGreeting = "kzjw";
    TestPeer::putInt(longGreeting, -2);
    TestPeer::putInt(longGreeting, 60 * 1000 * 1000);
    longGreeting += QByteArray(1000, '{');
    const struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"climbing name", hostileTransfer("[" + file("../x", 3) + "]", chunk("abc"))},
        {"absolute name",
         hostileTransfer("[" + file(t.home.home().toUtf8() + "/abs", 3) + "]", chunk("abc"))},
        {"climbing child",
         hostileTransfer(R"([{"fileId":"d","fileType":6,"name":"d","length":3,"children":[)" +
                             file("a/../../z", 3) + "]}]",
                         chunk("abc"))},
        {"empty climbing child",
         hostileTransfer(R"([{"fileId":"e","fileType":6,"name":"e","length":0,"children":[)" +
                             file("../zero", 0) + "]}]",
                         "")},
        {"climbing folder",
         hostileTransfer(R"([{"fileId":"d","fileType":6,"name":"..","length":3,"children":[)" +
                             file("y", 3) + "]}]",
                         chunk("abc"))},
        {"oversized chunk",
         hostileTransfer("[" + file("big", 3000000) + "]", bigLength + QByteArray(1000, 'x'))},
        {"huge greeting", hugeString},
        {"cut mid-chunk",
         hostileTransfer("[" + file("cut", 100) + "]", chunk(QByteArray(100, 'c')).left(50))},
    };
    for (const Case& c : cases) {
        const TestPeer::TcpReply r = t.peer.tcpExchange(t.hr.ip(), 5856, c.bytes, 3000, true);
        EXPECT_TRUE(r.connected) << c.what;
        EXPECT_TRUE(r.closedByPeer) << c.what << ": the copy kept a broken conversation open";
    }
    // The sender keeps its side open: the copy must not wait for the rest of the greeting.
    const TestPeer::TcpReply held = t.peer.tcpExchange(t.hr.ip(), 5856, longGreeting, 3000);
    EXPECT_TRUE(held.connected);
    EXPECT_TRUE(held.closedByPeer) << "the copy waits for a 60 MB greeting";
    const QStringList outside =
        QDir(t.home.home()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(outside, QStringList({".Corvane", "Corvane"})) << outside.join(' ').toStdString();
    EXPECT_FALSE(QFile::exists(t.home.home() + "/abs"));
    EXPECT_FALSE(QFile::exists(t.home.home() + "/z"));
    EXPECT_FALSE(QFile::exists(t.home.receiveFolder() + "/zero"));

    // Still serving: a well-formed transfer goes through.
    const QByteArray good = hostileTransfer("[" + file("fine.txt", 5) + "]", chunk("hello"));
    t.peer.tcpExchange(t.hr.ip(), 5856, good, 3000, true);
    EXPECT_TRUE(t.receiver.waitLine(
        [&](const QByteArray& l) {
            return l.startsWith("done ") && l.split(' ').value(2) == "1" &&
                   QByteArray::fromHex(l.split(' ').value(3)).endsWith("/fine.txt");
        },
        5000));
    QFile fine(t.home.receiveFolder() + "/fine.txt");
    ASSERT_TRUE(fine.open(QIODevice::ReadOnly));
    EXPECT_EQ(fine.readAll(), "hello");
    // Reported before fine.txt, whose end has been read by now.
    EXPECT_EQ(endOf(t.receiver, "e"), std::optional<bool>(false))
        << "a folder with a child that may not be written must fail";
}

// A connection that ends in the middle of a transfer, or a chunk no sender may send: the entry
// in progress and every later one end as failed, the half-received file is gone, and what came
// whole before stays.
TEST(StreamTransfer, ABrokenTransferEndsEveryEntryAsFailedAndLeavesNoHalfFile) {
    NETNS_REQUIRE();
    HostileLab t;
    ASSERT_TRUE(t.ready());
    QByteArray oversized;
    TestPeer::putInt(oversized, 2000000);
    const struct Case {
        const char* what;
        QByteArray cutData;
    } cases[] = {
        {"cut", chunk(QByteArray(40, 'c')) + chunk(QByteArray(60, 'c')).left(30)},
        {"oversized", chunk(QByteArray(40, 'c')) + oversized + QByteArray(1000, 'x')},
    };
    int ended = 0; // end reports so far, of this case and the ones before
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray whole = QByteArray(c.what) + "-whole", half = QByteArray(c.what) + "-half",
                         never = QByteArray(c.what) + "-never";
        const QByteArray files =
            "[" + file(whole, 5) + "," + file(half, 100) + "," + file(never, 10) + "]";
        t.peer.tcpExchange(t.hr.ip(), 5856, hostileTransfer(files, chunk("hello") + c.cutData),
                           3000, true);
        ended += 3;
        const auto got = finished(t.receiver, ended, true, 5000);
        ASSERT_EQ(int(got.size()), ended) << "every card the window was shown must end";
        EXPECT_TRUE(got.at(whole).ok);
        EXPECT_FALSE(got.at(half).ok);
        EXPECT_FALSE(got.at(never).ok);
        QFile kept(t.home.receiveFolder() + "/" + whole);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "hello");
        EXPECT_FALSE(QFile::exists(t.home.receiveFolder() + "/" + half)) << "a half file was kept";
        EXPECT_FALSE(QFile::exists(t.home.receiveFolder() + "/" + never));
    }
}

namespace {
// A receiver of the stream protocol that accepts a transfer, takes `keep` bytes of its data
// and hangs up: what a peer that crashes or leaves the network looks like to the sender.
class HangingUpReceiver {
public:
    HangingUpReceiver(const Netns::Host& host, int keep) : keep(keep) {
        fd = Netns::Lab::openSocket(host.ns, AF_INET, SOCK_STREAM);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(5856);
        inet_pton(AF_INET, host.ip().toUtf8().constData(), &at.sin_addr);
        const int on = 1;
        listening = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                    ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
                    ::listen(fd, 4) == 0;
    }
    ~HangingUpReceiver() {
        if (fd >= 0)
            ::close(fd);
    }
    bool isListening() const { return listening; }
    // Serves one connection; true when it got as far as the data and hung up there.
    bool serveOne(int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return false;
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0)
            return false;
        const timeval limit{timeoutMs / 1000, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const bool ok =
            readHead(c) && ::send(c, "\0\0\x04\x4e", 4, MSG_NOSIGNAL) == 4 && readBytes(c, keep);
        ::close(c);
        return ok;
    }

private:
    static bool readBytes(int c, qint64 n, QByteArray* into = nullptr) {
        char block[65536];
        while (n > 0) {
            const ssize_t got = ::recv(c, block, size_t(qMin<qint64>(n, sizeof block)), 0);
            if (got <= 0)
                return false;
            if (into)
                into->append(block, got);
            n -= got;
        }
        return true;
    }
    static qint64 readInt(int c) {
        QByteArray b;
        return readBytes(c, 4, &b) ? qint32(qFromBigEndian<quint32>(b.constData())) : -1;
    }
    // Preamble, marker, greeting, command, scrambling flag, header.
    static bool readHead(int c) {
        if (!readBytes(c, 4) || readInt(c) != -2)
            return false;
        const qint64 greeting = readInt(c);
        if (greeting < 0 || !readBytes(c, greeting) || readInt(c) != 1101 || !readBytes(c, 1))
            return false;
        const qint64 header = readInt(c);
        return header >= 0 && readBytes(c, header);
    }

    int fd = -1;
    bool listening = false;
    int keep;
};
} // namespace

TEST(StreamTransfer, APeerThatHangsUpEndsEverySendingEntryAsFailed) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host hs = lab.addHost(), hp = lab.addHost();
    CopyHome home;
    Watched sender(lab, hs, home);
    ASSERT_TRUE(sender.process());
    HangingUpReceiver receiver(hp, 1 << 20);
    ASSERT_TRUE(receiver.isListening());
    QStringList paths;
    for (const char* name : {"first.bin", "second.bin", "third.bin"}) {
        paths << home.tmp() + "/" + name;
        writeRandom(paths.back(), 16 << 20, 7);
    }
    auto served = std::async(std::launch::async, [&] { return receiver.serveOne(10000); });
    sender.command(sendFileCommand(hp, paths));
    EXPECT_TRUE(served.get());
    const auto got = finished(sender, 3, false, 10000);
    ASSERT_EQ(got.size(), 3u) << "every card the window was shown must end";
    for (const auto& [name, done] : got)
        EXPECT_FALSE(done.ok) << name.toStdString();
}

// Quitting while a file comes in: the program ends promptly and normally, leaves no half file
// behind, and the sender sees the entry fail.
TEST(StreamTransfer, QuittingDuringAReceiveEndsCleanly) {
    NETNS_REQUIRE();
    constexpr qint64 size = 3LL << 30;
    Netns::Lab lab;
    const Netns::Host hs = lab.addHost(), hr = lab.addHost();
    CopyHome senderHome, receiverHome;
    if (QStorageInfo(receiverHome.home()).bytesAvailable() < 2 * size)
        GTEST_SKIP() << "not enough free disk for a copy of " << size << " bytes";
    const QString src = senderHome.tmp() + "/big.bin";
    {
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size)); // sparse: reads fast, arrives as real bytes
    }
    Watched sender(lab, hs, senderHome);
    QProcess* program = lab.start(hr, CORVANE_BINARY, {}, receiverHome.env());
    ASSERT_TRUE(sender.process() && program);
    ASSERT_TRUE(
        sender.waitPeers([&](auto k) { return k.contains(hr.ip().toUtf8() + ":5856"); }, 3000));
    sender.command(sendFileCommand(hr, {src}));
    ASSERT_TRUE(sender.waitLine(
        [](const QByteArray& l) {
            return l.startsWith("progress ") && l.split(' ')[2].toInt() >= 3;
        },
        10000));
    QElapsedTimer clock;
    clock.start();
    program->terminate();
    ASSERT_TRUE(program->waitForFinished(10000)) << "the program did not quit";
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit) << "the program crashed on quit";
    EXPECT_EQ(program->exitCode(), 0);
    const auto sent = finished(sender, 1, false, 10000);
    ASSERT_EQ(sent.count("big.bin"), 1u);
    EXPECT_FALSE(sent.at("big.bin").ok);
    EXPECT_FALSE(QFile::exists(receiverHome.receiveFolder() + "/big.bin"))
        << "a half file was kept";
}

// An offer that the disk cannot take is refused before a byte of it, files or a folder: each
// card says why, nothing is written, and the copy takes the next offer that fits. (A disk that
// fills from elsewhere during a receive is the hostile-peer suite's.)
TEST(StreamTransfer, AnOfferTheDiskCannotTakeIsRefusedAndTheCopyGoesOn) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host hs = lab.addHost(), hr = lab.addHost();
    CopyHome senderHome, receiverHome({"disk_reserve_mb=0"});
    SmallDisk disk(receiverHome.receiveFolder(), "4m");
    ASSERT_TRUE(disk.mounted);
    Watched sender(lab, hs, senderHome), receiver(lab, hr, receiverHome);
    ASSERT_TRUE(
        sender.waitPeers([&](auto k) { return k.contains(hr.ip().toUtf8() + ":5856"); }, 3000));
    const QString big = senderHome.tmp() + "/big.bin", small = senderHome.tmp() + "/small.bin";
    const QString many = senderHome.tmp() + "/many";
    writeRandom(big, 8 * 1048576, 7);
    writeRandom(small, 100000, 8);
    for (int i = 0; i < 400; ++i)
        writeRandom(many + "/" + QString::number(i), 15000, unsigned(100 + i));
    sender.command(sendFileCommand(hr, {big, small}));
    const auto refused = finished(receiver, 2, true, 20000);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_FALSE(refused.at("big.bin").ok);
    EXPECT_FALSE(refused.at("small.bin").ok) << "refused with the offer it came in";
    sender.command(sendFileCommand(hr, {many}));
    ASSERT_EQ(finished(receiver, 3, true, 20000).count("many"), 1u);
    std::map<QString, QString> cards = cardStatuses(receiver);
    for (const char* name : {"big.bin", "small.bin", "many"})
        EXPECT_TRUE(cards[name].contains("磁盘空间不足"))
            << name << ": " << cards[name].toStdString();
    EXPECT_TRUE(QDir(receiverHome.receiveFolder()).isEmpty());
    const QString alone = senderHome.tmp() + "/alone.bin";
    writeRandom(alone, 100000, 9);
    sender.command(sendFileCommand(hr, {alone}));
    const auto got = finished(receiver, 4, true, 20000);
    ASSERT_EQ(got.count("alone.bin"), 1u);
    EXPECT_TRUE(got.at("alone.bin").ok);
    EXPECT_EQ(sha256(got.at("alone.bin").path), sha256(alone));
}

// Past 4 GiB every count is 64-bit: a sparse source of 4 GiB + 1 MiB + 3 arrives whole.
TEST(StreamTransfer, AFileLargerThanFourGigabytesArrivesWhole) {
    NETNS_REQUIRE();
    const qint64 size = (4LL << 30) + 1048576 + 3;
    if (QStorageInfo(QDir::tempPath()).bytesAvailable() < 3 * size)
        GTEST_SKIP() << "not enough free disk for a copy of " << size << " bytes";
    Pair pair({}, {});
    ASSERT_TRUE(pair.ready());
    const QString src = pair.senderHome.tmp() + "/huge.bin";
    {
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("head");
        ASSERT_TRUE(f.resize(size - 4));
        f.seek(size - 4);
        f.write("tail");
    }
    pair.sender->command(sendFileCommand(pair.hr, {src}));
    const auto got = finished(*pair.receiver, 1, true, 240000);
    ASSERT_EQ(got.count("huge.bin"), 1u);
    EXPECT_TRUE(got.at("huge.bin").ok);
    EXPECT_EQ(QFileInfo(got.at("huge.bin").path).size(), size);
    EXPECT_EQ(sha256(got.at("huge.bin").path), sha256(src));
    EXPECT_TRUE(pair.receiver->waitLine(
        [](const QByteArray& l) { return l.startsWith("progress ") && l.endsWith(" 100"); }, 1000,
        true));
    QFile::remove(got.at("huge.bin").path);
}

// A browser's upload for a peer goes straight on to that peer: the program stores nothing, and
// the peer receives the browser's bytes.
TEST(StreamTransfer, ABrowserUploadForAPeerArrivesThereWhole) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host ha = lab.addHost(), hr = lab.addHost(), hb = lab.addHost();
    CopyHome programHome({"open_web_service=true"}), receiverHome;
    QProcess* program = lab.start(ha, CORVANE_BINARY, {}, programHome.env());
    ASSERT_TRUE(program);
    Watched receiver(lab, hr, receiverHome);
    ASSERT_TRUE(receiver.process());
    ASSERT_TRUE(
        receiver.waitPeers([&](auto k) { return k.contains(ha.ip().toUtf8() + ":5856"); }, 6000));
    QTemporaryDir browserDir;
    const QString upload = browserDir.filePath("从网页.bin");
    writeRandom(upload, 3 * 1024 * 1024 + 5, 11);
    // The program learns of the receiver by its announcements; retry until it lists it.
    std::optional<QByteArray> answer;
    QElapsedTimer clock;
    clock.start();
    do {
        answer =
            lab.run(hb.ns, "curl",
                    {"-s", "--max-time", "20", "-F", "file=@" + upload,
                     "http://" + ha.ip() + ":5856/chatUploadFile?address=" + hr.ip() + ":5856"});
    } while (answer && answer->contains("文件上传失败") && clock.elapsed() < 10000 &&
             (QThread::msleep(200), true));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->startsWith("文件上传成功，大小: ")) << answer->constData();
    const auto got = finished(receiver, 1, true, 20000);
    ASSERT_EQ(got.count("从网页.bin"), 1u);
    EXPECT_TRUE(got.at("从网页.bin").ok);
    EXPECT_EQ(sha256(receiverHome.receiveFolder() + "/从网页.bin"), sha256(upload));
    EXPECT_EQ(tree(programHome.receiveFolder()).count("网页收到的文件/从网页.bin"), 0u);

    // A name that no file may have is not passed on: a peer that trusted "..\0" would write
    // in the parent of its folder. The browser is told, and the peer sees no card at all.
    const QString hostile = QStringLiteral(
        "import socket,sys\n"
        "body=b'--B0\\r\\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"..\\x00\"\\r\\n\\r\\nabc\\r\\n--B0--\\r\\n'\n"
        "s=socket.create_connection((sys.argv[1],5856),10)\n"
        "s.sendall(b'POST /chatUploadFile?address='+sys.argv[2].encode()+b':5856 HTTP/1.1\\r\\n"
        "Host: '+sys.argv[1].encode()+b':5856\\r\\n"
        "Content-Type: multipart/form-data; boundary=B0\\r\\nContent-Length: '"
        "+str(len(body)).encode()+b'\\r\\n\\r\\n'+body)\n"
        "s.settimeout(10)\n"
        "sys.stdout.buffer.write(s.recv(65536))\n");
    const auto cards = [&] {
        return std::count_if(receiver.allLines().begin(), receiver.allLines().end(),
                             [](const QByteArray& l) { return l.startsWith("card "); });
    };
    const auto cardsBefore = cards();
    const std::optional<QByteArray> refused =
        lab.run(hb.ns, "python3", {"-c", hostile, ha.ip(), hr.ip()});
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->startsWith("HTTP/1.1 500")) << refused->constData();
    EXPECT_TRUE(refused->contains("文件上传失败")) << refused->constData();
    receiver.waitLine([](const QByteArray&) { return false; }, 1500); // what came meanwhile
    EXPECT_EQ(cards(), cardsBefore);
    EXPECT_TRUE(Netns::Lab::stop(program, 5000));
}
