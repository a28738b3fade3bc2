// Entries sent again through the window, as a person does it: the card's "重试" and the menu
// bar's "全部重试", between real copies in namespaces whose users refuse, cancel and then take
// them. Each check ends at the bytes on the other side.
#include "Copies.h"
#include "FileChecks.h"
#include "support/Files.h"

#include <QElapsedTimer>
#include <QSet>
#include <gtest/gtest.h>

namespace {

QByteArray hex(const QString& text) {
    return text.toUtf8().toHex();
}

QByteArray sendLine(const Netns::Host& to, const QStringList& paths) {
    QByteArray line = "sendfile " + to.ip().toUtf8() + " 5856 4";
    for (const QString& p : paths)
        line += " " + hex(p);
    return line;
}

QByteArray keyOf(const Netns::Host& host) {
    return host.ip().toUtf8() + ":5856";
}

using Match = std::function<bool(const QByteArray&)>;

// Waits until at least `n` of the copy's report lines match, reading on for at most `ms`.
bool waitCount(Watched& w, const Match& match, int n, int ms) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        int found = 0;
        for (const QByteArray& l : w.allLines())
            found += match(l) ? 1 : 0;
        if (found >= n)
            return true;
        if (clock.elapsed() > ms)
            return false;
        w.waitLine([](const QByteArray&) { return false; }, 50);
    }
}

Match line(const QByteArray& want) {
    return [want](const QByteArray& l) { return l == want; };
}

// The end of the entry with `uuid`, successful or not.
Match ended(const QByteArray& uuid, bool ok) {
    return [=](const QByteArray& l) { return l.startsWith("done " + uuid + (ok ? " 1" : " 0")); };
}

// The uuid of the newest card of the entry `name` (LEFT 0: sent, 1: received).
QByteArray cardUuid(Watched& w, const QString& name, bool receiving) {
    QByteArray uuid;
    waitCount(
        w,
        [&](const QByteArray& l) {
            const QList<QByteArray> p = l.split(' ');
            if (p[0] == "file" && p.value(2) == (receiving ? "1" : "0") && p.value(4) == hex(name))
                uuid = p[1];
            return !uuid.isEmpty();
        },
        1, 5000);
    return uuid;
}

// Where an entry named `name` landed whole, once one did.
std::optional<QString> landed(Watched& w, const QString& name, int ms) {
    QSet<QByteArray> ofName;
    QString path;
    const bool ok = waitCount(
        w,
        [&](const QByteArray& l) {
            const QList<QByteArray> p = l.split(' ');
            if (p[0] == "file" && p.value(2) == "1" && p.value(4) == hex(name))
                ofName.insert(p[1]);
            if (p[0] == "done" && ofName.contains(p[1]) && p.value(2) == "1")
                path = QString::fromUtf8(QByteArray::fromHex(p.value(3)));
            return !path.isEmpty();
        },
        1, ms);
    return ok ? std::optional<QString>(path) : std::nullopt;
}

// The cards that offer "重试" now.
QSet<QByteArray> retryable(Watched& w) {
    const qsizetype from = w.allLines().size();
    w.command("retryable");
    w.waitLine([](const QByteArray& l) { return l == "end"; }, 5000);
    QSet<QByteArray> out;
    const QList<QByteArray>& lines = w.allLines();
    for (qsizetype i = from; i < lines.size() && lines[i] != "end"; ++i)
        if (lines[i].startsWith("retryable "))
            out.insert(lines[i].mid(10));
    return out;
}

// The sent cards of the entry `name` in the copy's chat list, by their status lines.
QStringList sentCards(Watched& w, const QString& name) {
    const qsizetype from = w.allLines().size();
    w.command("bubbles");
    w.waitLine([](const QByteArray& l) { return l == "end"; }, 5000);
    QStringList out;
    const QList<QByteArray>& lines = w.allLines();
    for (qsizetype i = from; i < lines.size() && lines[i] != "end"; ++i) {
        const QList<QByteArray> p = lines[i].split(' ');
        if (p[0] == "card" && p.value(1) == "R" && p.value(2) == hex(name))
            out << QString::fromUtf8(QByteArray::fromHex(p.value(3)));
    }
    return out;
}

// A sender and the peers it sends to, each a copy with a home of its own.
struct Copies {
    Netns::Lab lab;
    Netns::Host hs = lab.addHost();
    std::vector<Netns::Host> hosts;
    CopyHome senderHome;
    std::vector<std::unique_ptr<CopyHome>> homes;
    std::optional<Watched> sender;
    std::vector<std::unique_ptr<Watched>> peers;

    explicit Copies(const std::vector<QStringList>& peerSettings) {
        sender.emplace(lab, hs, senderHome);
        for (const QStringList& settings : peerSettings) {
            hosts.push_back(lab.addHost());
            homes.push_back(std::make_unique<CopyHome>(settings));
            peers.push_back(std::make_unique<Watched>(lab, hosts.back(), *homes.back()));
        }
    }
    Watched& peer(size_t i) { return *peers.at(i); }
    bool senderListsAll() {
        return sender->process() && sender->waitPeers(
                                        [&](const QList<QByteArray>& keys) {
                                            for (const Netns::Host& h : hosts)
                                                if (!keys.contains(keyOf(h)))
                                                    return false;
                                            return true;
                                        },
                                        5000);
    }
    // The sender refuses nothing; its peers ask, and the user says no to the first offer.
    QByteArray sendRefused(size_t to, const QStringList& paths, int requestsBefore = 0) {
        sender->command(sendLine(hosts.at(to), paths));
        const QByteArray asked = "request " + QByteArray::number(paths.size());
        if (!waitCount(peer(to), line(asked), requestsBefore + 1, 5000))
            return {};
        peer(to).command("answer 0");
        return asked;
    }
};

const QStringList asks = {"accept_recv_files=false"};

} // namespace

// Refused once, sent again from its card and accepted: the file lands whole, and the one card
// of the entry shows the attempt that went through. The receiver's card never offers it.
TEST(Retry, ARefusedOfferSentAgainFromItsCardLandsWhole) {
    NETNS_REQUIRE();
    Copies c({asks});
    ASSERT_TRUE(c.senderListsAll());
    const QString file = c.senderHome.tmp() + "/report.bin";
    writeRandom(file, 2 * 1048576 + 11, 31);
    ASSERT_FALSE(c.sendRefused(0, {file}).isEmpty());
    const QByteArray uuid = cardUuid(*c.sender, "report.bin", false);
    ASSERT_TRUE(waitCount(*c.sender, ended(uuid, false), 1, 5000));
    EXPECT_EQ(sentCards(*c.sender, "report.bin"),
              QStringList{QString::fromUtf8("发送失败：对方已拒绝")});
    EXPECT_EQ(retryable(*c.sender), QSet<QByteArray>{uuid});
    ASSERT_TRUE(waitCount(
        c.peer(0), [](const QByteArray& l) { return l.startsWith("done "); }, 1, 5000));
    EXPECT_TRUE(retryable(c.peer(0)).isEmpty()) << "a received card never offers it";

    c.sender->command("retry " + uuid);
    ASSERT_TRUE(waitCount(c.peer(0), line("request 1"), 2, 5000));
    c.peer(0).command("answer 1");
    const std::optional<QString> path = landed(c.peer(0), "report.bin", 20000);
    ASSERT_TRUE(path);
    EXPECT_EQ(sha256(*path), sha256(file));
    ASSERT_TRUE(waitCount(*c.sender, ended(uuid, true), 1, 10000));
    EXPECT_EQ(sentCards(*c.sender, "report.bin"), QStringList{QString::fromUtf8("发送成功")});
    EXPECT_TRUE(retryable(*c.sender).isEmpty());
}

// The peer cancels the entry while it comes (deleting its card); sent again, it lands whole.
TEST(Retry, AnEntryThePeerCancelledSentAgainLandsWhole) {
    NETNS_REQUIRE();
    Copies c({QStringList()});
    ASSERT_TRUE(c.senderListsAll());
    const QString big = c.senderHome.tmp() + "/big.bin";
    writeRandom(big, 400LL * 1048576, 41); // long enough that the cancel comes while it runs
    c.sender->command(sendLine(c.hosts[0], {big}));
    const QByteArray there = cardUuid(c.peer(0), "big.bin", true);
    ASSERT_FALSE(there.isEmpty());
    ASSERT_TRUE(waitCount(
        c.peer(0),
        [&](const QByteArray& l) {
            const QList<QByteArray> p = l.split(' ');
            return p[0] == "progress" && p.value(1) == there && p.value(2).toInt() >= 1;
        },
        1, 20000));
    c.peer(0).command("cancelcard " + there);
    const QByteArray uuid = cardUuid(*c.sender, "big.bin", false);
    ASSERT_TRUE(waitCount(*c.sender, ended(uuid, false), 1, 20000));
    ASSERT_TRUE(retryable(*c.sender).contains(uuid));

    c.sender->command("retry " + uuid);
    const std::optional<QString> path = landed(c.peer(0), "big.bin", 60000);
    ASSERT_TRUE(path);
    EXPECT_EQ(sha256(*path), sha256(big));
    ASSERT_TRUE(waitCount(*c.sender, ended(uuid, true), 1, 10000));
    EXPECT_EQ(sentCards(*c.sender, "big.bin"), QStringList{QString::fromUtf8("发送成功")});
}

// "全部重试" with a peer chosen sends every failed entry to it once, in one offer, however often
// each failed before, and nothing to another peer; with "所有设备" it sends each peer's own.
TEST(Retry, RetryAllSendsEachFailedEntryOnceToTheChosenPeerOnly) {
    NETNS_REQUIRE();
    Copies c({asks, asks});
    ASSERT_TRUE(c.senderListsAll());
    QStringList files;
    for (const char* name : {"x.bin", "y.bin", "z.bin"}) {
        files << c.senderHome.tmp() + "/" + name;
        writeRandom(files.back(), 300000, unsigned(files.size()));
    }
    ASSERT_FALSE(c.sendRefused(0, {files[0], files[1]}).isEmpty());
    const QByteArray x = cardUuid(*c.sender, "x.bin", false);
    ASSERT_TRUE(waitCount(*c.sender, ended(x, false), 1, 5000));
    // x fails a second time on its card: two attempts, one entry.
    c.sender->command("retry " + x);
    ASSERT_TRUE(waitCount(c.peer(0), line("request 1"), 1, 5000));
    c.peer(0).command("answer 0");
    ASSERT_TRUE(waitCount(*c.sender, ended(x, false), 2, 5000));
    ASSERT_FALSE(c.sendRefused(1, {files[2]}).isEmpty());
    const QByteArray z = cardUuid(*c.sender, "z.bin", false);
    ASSERT_TRUE(waitCount(*c.sender, ended(z, false), 1, 5000));
    ASSERT_EQ(retryable(*c.sender).size(), 3);

    c.sender->command("choose " + c.hosts[0].ip().toUtf8());
    c.sender->command("retryall");
    ASSERT_TRUE(waitCount(c.peer(0), line("request 2"), 2, 5000));
    c.peer(0).command("answer 1");
    for (int i : {0, 1}) {
        const QString name = QFileInfo(files[i]).fileName();
        const std::optional<QString> path = landed(c.peer(0), name, 20000);
        ASSERT_TRUE(path) << name.toStdString();
        EXPECT_EQ(sha256(*path), sha256(files[i]));
    }
    const auto offers = [&](Watched& w) {
        int n = 0;
        for (const QByteArray& l : w.allLines())
            n += l.startsWith("request ") ? 1 : 0;
        return n;
    };
    EXPECT_EQ(offers(c.peer(0)), 3) << "one offer of x and y: each once";
    EXPECT_FALSE(waitCount(c.peer(1), line("request 1"), 2, 1500)) << "the other peer heard it";
    EXPECT_EQ(retryable(*c.sender), QSet<QByteArray>{z});

    c.sender->command("choose *");
    c.sender->command("retryall");
    ASSERT_TRUE(waitCount(c.peer(1), line("request 1"), 2, 5000));
    c.peer(1).command("answer 1");
    const std::optional<QString> path = landed(c.peer(1), "z.bin", 20000);
    ASSERT_TRUE(path);
    EXPECT_EQ(sha256(*path), sha256(files[2]));
    EXPECT_EQ(offers(c.peer(0)), 3);
}

// The copy restarts between the refusal and the retry: the cards from the history offer it and
// send the file and the folder to the same peer, the file from its card, both from the menu.
TEST(Retry, StoredCardsSendAgainAfterARestart) {
    NETNS_REQUIRE();
    Copies c({asks});
    ASSERT_TRUE(c.senderListsAll());
    const QString file = c.senderHome.tmp() + "/stored.bin";
    const QString folder = c.senderHome.tmp() + "/相册";
    writeRandom(file, 1048576 + 3, 51);
    writeRandom(folder + "/a.jpg", 70000, 52);
    writeRandom(folder + "/内/b.jpg", 1048576 + 9, 53);
    ASSERT_FALSE(c.sendRefused(0, {file, folder}).isEmpty());
    const QByteArray fileId = cardUuid(*c.sender, "stored.bin", false);
    const QByteArray folderId = cardUuid(*c.sender, "相册", false);
    ASSERT_TRUE(waitCount(*c.sender, ended(folderId, false), 1, 5000));

    ASSERT_TRUE(Netns::Lab::stop(c.sender->process()));
    c.sender.emplace(c.lab, c.hs, c.senderHome);
    ASSERT_TRUE(c.senderListsAll());
    ASSERT_EQ(retryable(*c.sender), (QSet<QByteArray>{fileId, folderId}));
    c.sender->command("retry " + fileId);
    ASSERT_TRUE(waitCount(c.peer(0), line("request 1"), 1, 5000));
    c.peer(0).command("answer 1");
    const std::optional<QString> path = landed(c.peer(0), "stored.bin", 20000);
    ASSERT_TRUE(path);
    EXPECT_EQ(sha256(*path), sha256(file));
    ASSERT_TRUE(waitCount(*c.sender, ended(fileId, true), 1, 10000));

    c.sender->command("retryall");
    ASSERT_TRUE(waitCount(c.peer(0), line("request 1"), 2, 5000)) << "the folder alone, once";
    c.peer(0).command("answer 1");
    const std::optional<QString> tree0 = landed(c.peer(0), "相册", 20000);
    ASSERT_TRUE(tree0);
    EXPECT_EQ(tree(*tree0), tree(folder));
    ASSERT_TRUE(waitCount(*c.sender, ended(folderId, true), 1, 10000));
    EXPECT_TRUE(retryable(*c.sender).isEmpty());
}

// A retry that cannot start says why on its card and sends nothing: the source was deleted, or
// the peer has gone offline.
TEST(Retry, AGoneSourceOrAnOfflinePeerIsToldOnTheCard) {
    NETNS_REQUIRE();
    Copies c({asks});
    ASSERT_TRUE(c.senderListsAll());
    const QString gone = c.senderHome.tmp() + "/gone.bin", kept = c.senderHome.tmp() + "/kept.bin";
    writeRandom(gone, 1000, 61);
    writeRandom(kept, 1000, 62);
    ASSERT_FALSE(c.sendRefused(0, {gone, kept}).isEmpty());
    const QByteArray goneId = cardUuid(*c.sender, "gone.bin", false);
    const QByteArray keptId = cardUuid(*c.sender, "kept.bin", false);
    ASSERT_TRUE(waitCount(*c.sender, ended(keptId, false), 1, 5000));

    ASSERT_TRUE(QFile::remove(gone));
    c.sender->command("retry " + goneId);
    EXPECT_EQ(sentCards(*c.sender, "gone.bin"),
              QStringList{QString::fromUtf8("发送失败：源文件已不存在")});
    EXPECT_FALSE(waitCount(
        c.peer(0), [](const QByteArray& l) { return l.startsWith("request "); }, 2, 1500));

    ASSERT_TRUE(Netns::Lab::stop(c.peers[0]->process()));
    ASSERT_TRUE(c.sender->waitPeers(
        [&](const QList<QByteArray>& keys) { return !keys.contains(keyOf(c.hosts[0])); }, 5000));
    c.sender->command("retry " + keptId);
    EXPECT_EQ(sentCards(*c.sender, "kept.bin"),
              QStringList{QString::fromUtf8("发送失败：对方不在线")});
    EXPECT_TRUE(retryable(*c.sender).contains(keptId)) << "still on offer for when it is back";
}
