// A stranger that fills the disk of a real copy whose receive folder is a small tmpfs with a
// reserve in its settings: offers larger than the reserve leaves, entries that lie about their
// size, a disk that fills from elsewhere while an entry comes, and floods of empty files.
#include "Copies.h"
#include "FileChecks.h"
#include "LegacyPeer.h"
#include "StreamWire.h"
#include "support/Files.h"

#include <QStorageInfo>
#include <QtEndian>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using StreamWire::chunk;
using StreamWire::file;
using StreamWire::hostileTransfer;

namespace {
constexpr qint64 MiB = 1 << 20;
constexpr int kOnline = 1002;

QByteArray be32(qint32 v) {
    QByteArray out;
    TestPeer::putInt(out, v);
    return out;
}

// The chunks of `size` bytes of one byte value, 1 MiB at most each.
QByteArray chunks(qint64 size, char fill) {
    QByteArray out;
    for (qint64 at = 0; at < size; at += MiB)
        out += chunk(QByteArray(int(std::min(MiB, size - at)), fill));
    return out;
}

// A folder of `count` empty files named e0, e1, ...
QByteArray emptyFolder(const QByteArray& name, int count) {
    QByteArray children;
    for (int i = 0; i < count; ++i)
        children += (i ? ",{\"name\":\"e" : "{\"name\":\"e") + QByteArray::number(i) +
                    "\",\"length\":0,\"fileType\":5}";
    return R"({"fileId":"g","fileType":6,"name":")" + name + R"(","length":0,"children":[)" +
           children + "]}";
}

// One TCP connection from the peer's namespace that the test writes and reads at its own pace.
class RawConnection {
public:
    RawConnection(const Netns::Host& from, const QString& toIp) {
        fd = Netns::Lab::openSocket(from.ns, AF_INET, SOCK_STREAM);
        sockaddr_in me{}, to{};
        me.sin_family = to.sin_family = AF_INET;
        to.sin_port = htons(5856);
        inet_pton(AF_INET, from.ip().toUtf8().constData(), &me.sin_addr);
        inet_pton(AF_INET, toIp.toUtf8().constData(), &to.sin_addr);
        const timeval limit{20, 0}; // a copy that stops reading fails the send, not the test
        connected = fd >= 0 &&
                    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 &&
                    ::bind(fd, reinterpret_cast<const sockaddr*>(&me), sizeof me) == 0 &&
                    ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawConnection() {
        if (fd >= 0)
            ::close(fd);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool send(const QByteArray& bytes) {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n =
                ::send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += n;
        }
        return true;
    }
    // What arrives within `ms`, stopping early once `want` bytes are there or the copy closed.
    QByteArray read(int ms, qsizetype want = -1) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (!closed && (want < 0 || got.size() < want) && clock.elapsed() < ms) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(std::max<qint64>(1, ms - clock.elapsed()))) <= 0)
                continue;
            char block[65536];
            const ssize_t n = ::recv(fd, block, sizeof block, 0);
            if (n <= 0)
                closed = true;
            else
                got.append(block, int(n));
        }
        return got;
    }
    void shutdownWrite() { ::shutdown(fd, SHUT_WR); }

    bool connected = false;
    bool closed = false;

private:
    int fd = -1;
};

// A copy whose receive folder is a tmpfs of `disk` with these settings, and a stranger beside it.
struct DiskLab {
    Netns::Lab lab;
    const Netns::Host hr = lab.addHost(), hp = lab.addHost();
    CopyHome home;
    SmallDisk disk;
    TestPeer peer{hp};
    QTemporaryDir legacyDir;
    LegacyPeer legacy{hp, legacyDir.path()};
    std::optional<Watched> copy;
    DiskLab(const QString& size, const QStringList& settings)
        : home(settings), disk(home.receiveFolder(), size) {}
    // The copy starts after the mount, so that it sees it.
    bool ready() {
        if (!disk.mounted)
            return false;
        copy.emplace(lab, hr, home);
        return copy->process() && peer.waitFor(kOnline, hr.ip(), 5000);
    }
    QString folder() const { return home.receiveFolder(); }
    qint64 free() const { return QStorageInfo(folder()).bytesAvailable(); }
    QStringList stored() const {
        return QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); // not .cache
    }
    QString card(const QString& name) { return cardStatuses(*copy)[name]; }
};
} // namespace

// An offer larger than what the reserve leaves is refused before a byte of it, in both
// protocols: the sender reads the refusal, nothing is written, and the card says why.
TEST(HostileDisk, AnOfferBeyondTheReserveIsRefusedBeforeAByte) {
    NETNS_REQUIRE();
    DiskLab t("32m", {"disk_reserve_mb=8"});
    ASSERT_TRUE(t.ready());
    const QByteArray offer = hostileTransfer("[" + file("big.bin", 30 * MiB) + "]", {});
    const TestPeer::TcpReply r = t.peer.tcpExchange(t.hr.ip(), 5856, offer, 5000, true);
    EXPECT_TRUE(r.closedByPeer);
    EXPECT_EQ(r.bytes, be32(1103)) << "the refusal and nothing else";
    const auto stream = finished(*t.copy, 1, true, 5000);
    ASSERT_EQ(stream.count("big.bin"), 1u);
    EXPECT_FALSE(stream.at("big.bin").ok);
    EXPECT_TRUE(t.card("big.bin").contains("磁盘空间不足")) << t.card("big.bin").toStdString();

    const QString src = t.legacyDir.path() + "/old.bin";
    writeRandom(src, 30 * MiB, 3);
    EXPECT_EQ(t.legacy.sendFiles(t.hr.ip(), 5856, {src}, false, 10000), LegacyPeer::kRefuse)
        << t.legacy.lastError().toStdString();
    ASSERT_EQ(finished(*t.copy, 2, true, 5000).count("old.bin"), 1u);
    EXPECT_TRUE(t.card("old.bin").contains("磁盘空间不足")) << t.card("old.bin").toStdString();
    EXPECT_EQ(t.stored(), QStringList());
}

// A first-generation entry that claims 1 MiB and sends 40: it is cancelled where it would take
// the reserve, its part is removed, its card says why, and the copy takes the next offer.
TEST(HostileDisk, AnEntryThatLiesAboutItsSizeStopsAtTheReserve) {
    NETNS_REQUIRE();
    DiskLab t("32m", {"disk_reserve_mb=8"});
    ASSERT_TRUE(t.ready());
    const QString liar = t.legacyDir.path() + "/liar.bin", next = t.legacyDir.path() + "/next.bin";
    writeRandom(liar, 40 * MiB, 4);
    writeRandom(next, 100000, 5);
    t.legacy.claimSizes(MiB);
    ASSERT_EQ(t.legacy.sendFiles(t.hr.ip(), 5856, {liar}, false, 30000), LegacyPeer::kAccept)
        << t.legacy.lastError().toStdString();
    ASSERT_EQ(t.legacy.lastSent().size(), 1u);
    EXPECT_TRUE(t.legacy.lastSent()[0].cancelledByPeer);
    EXPECT_LE(t.legacy.lastSent()[0].bytes, 26 * MiB) << "sent on past the reserve";
    const auto got = finished(*t.copy, 1, true, 10000);
    ASSERT_EQ(got.count("liar.bin"), 1u);
    EXPECT_FALSE(got.at("liar.bin").ok);
    EXPECT_TRUE(t.card("liar.bin").contains("磁盘空间不足")) << t.card("liar.bin").toStdString();
    EXPECT_EQ(t.stored(), QStringList()) << "the part is removed";
    EXPECT_GE(t.free(), 31 * MiB);

    t.legacy.claimSizes(std::nullopt);
    ASSERT_EQ(t.legacy.sendFiles(t.hr.ip(), 5856, {next}, false, 10000), LegacyPeer::kAccept);
    const auto after = finished(*t.copy, 2, true, 10000);
    ASSERT_EQ(after.count("next.bin"), 1u);
    EXPECT_TRUE(after.at("next.bin").ok);
    EXPECT_EQ(sha256(after.at("next.bin").path), sha256(next));
}

// The disk fills from elsewhere while a folder's second file comes: that file stops where it
// would take the reserve and is removed, the first stays whole, the folder's card says why,
// and the next entry of the same transfer arrives.
TEST(HostileDisk, ADiskThatFillsDuringAReceiveStopsTheEntryAtTheReserve) {
    NETNS_REQUIRE();
    DiskLab t("32m", {"disk_reserve_mb=8"});
    ASSERT_TRUE(t.ready());
    const QByteArray header =
        R"([{"fileId":"d","fileType":6,"name":"tree","length":)" +
        QByteArray::number(MiB + 20 * MiB) + R"(,"children":[{"name":"a.bin","length":)" +
        QByteArray::number(MiB) + R"(,"fileType":5},{"name":"b.bin","length":)" +
        QByteArray::number(20 * MiB) + R"(,"fileType":5}]},)" + file("after.txt", 2) + "]";
    RawConnection c(t.hp, t.hr.ip());
    ASSERT_TRUE(c.connected);
    ASSERT_TRUE(c.send(hostileTransfer(header, chunks(MiB, 'a') + chunks(4 * MiB, 'b'))));
    EXPECT_EQ(c.read(5000, 4), be32(1102));
    const QString b = t.folder() + "/tree/b.bin.part"; // written as its part
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo(b).size() < 4 * MiB && clock.elapsed() < 10000)
        QThread::msleep(20);
    ASSERT_EQ(QFileInfo(b).size(), 4 * MiB);
    // 5 MiB stored and 8 more leave 19 of 32: the 16 still to come would fit on the disk, but
    // only 11 fit above the reserve.
    {
        QFile filler(t.folder() + "/filler.bin");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        ASSERT_EQ(filler.write(QByteArray(8 * MiB, 'f')), 8 * MiB);
    }
    ASSERT_TRUE(c.send(chunks(16 * MiB, 'b') + chunk("ok")));
    c.shutdownWrite();
    const QByteArray rest = c.read(10000);
    EXPECT_TRUE(c.closed);
    EXPECT_EQ(rest, be32(1) + "d") << "the folder's cancel, to its sender";
    const auto got = finished(*t.copy, 2, true, 10000);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got.at("tree").ok);
    EXPECT_TRUE(got.at("after.txt").ok);
    EXPECT_TRUE(t.card("tree").contains("磁盘空间不足")) << t.card("tree").toStdString();
    EXPECT_FALSE(QFile::exists(b)) << "the part is removed";
    EXPECT_FALSE(QFile::exists(t.folder() + "/tree/b.bin"));
    EXPECT_EQ(QFileInfo(t.folder() + "/tree/a.bin").size(), MiB);
    EXPECT_EQ(readFile(t.folder() + "/after.txt"), "ok");
    EXPECT_GE(t.free(), 8 * MiB) << "the reserve was taken";
}

// The issue's case: ten files of 8 MiB for a tmpfs of 64 MiB with a reserve of 8. In one offer
// they are refused; one by one, files land until the next would take the reserve.
TEST(HostileDisk, TenLargeFilesLeaveTheReserveFree) {
    NETNS_REQUIRE();
    DiskLab t("64m", {"disk_reserve_mb=8"});
    ASSERT_TRUE(t.ready());
    QByteArray ten;
    for (int i = 0; i < 10; ++i)
        ten += (i ? "," : "") + file("f" + QByteArray::number(i), 8 * MiB);
    EXPECT_EQ(
        t.peer.tcpExchange(t.hr.ip(), 5856, hostileTransfer("[" + ten + "]", {}), 5000, true).bytes,
        be32(1103));
    int landed = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 10; ++i) {
        RawConnection c(t.hp, t.hr.ip());
        ASSERT_TRUE(c.connected);
        const QByteArray name = "one" + QByteArray::number(i);
        c.send(hostileTransfer("[" + file(name, 8 * MiB) + "]", {}));
        const QByteArray answer = c.read(5000, 4);
        if (answer == be32(1102)) {
            c.send(chunks(8 * MiB, 'x'));
            c.shutdownWrite();
            c.read(10000);
            ++landed;
        } else {
            EXPECT_EQ(answer, be32(1103));
        }
    }
    const qint64 ms = clock.elapsed();
    finished(*t.copy, 10 + 10, true, 10000);
    const QStorageInfo disk(t.folder());
    std::printf("ten 8 MiB offers on a 64 MiB tmpfs, reserve 8 MiB: %d landed, %lld of %lld MiB "
                "free, in %lld ms\n",
                landed, disk.bytesAvailable() / MiB, disk.bytesTotal() / MiB, ms);
    EXPECT_EQ(landed, 7);
    EXPECT_GE(disk.bytesAvailable(), 8 * MiB);
}

// A sender of very many empty files, with automatic acceptance on: one address has 20 000
// entries a minute taken unasked (a folder of 19 999 files and the folder itself); its next
// offer, of one empty file, waits for the user's answer as with automatic acceptance off:
// nothing is written and the sender gets no answer. The user's yes takes it.
TEST(HostileDisk, FloodsOfEmptyFilesWaitForTheUserBeyondTheBound) {
    NETNS_REQUIRE();
    DiskLab t("64m", {"disk_reserve_mb=8"});
    ASSERT_TRUE(t.ready());
    QElapsedTimer clock;
    clock.start();
    const TestPeer::TcpReply first = t.peer.tcpExchange(
        t.hr.ip(), 5856, hostileTransfer("[" + emptyFolder("first", 19999) + "]", {}), 20000, true);
    ASSERT_EQ(first.bytes.left(4), be32(1102));
    ASSERT_EQ(finished(*t.copy, 1, true, 20000).count("first"), 1u);
    const qint64 ms = clock.elapsed();
    EXPECT_EQ(QDir(t.folder() + "/first").count() - 2, 19999u);
    std::printf("19999 empty files accepted unasked in %lld ms\n", ms);

    RawConnection c(t.hp, t.hr.ip());
    ASSERT_TRUE(c.connected);
    ASSERT_TRUE(c.send(hostileTransfer("[" + file("one.txt", 0) + "]", {})));
    EXPECT_TRUE(t.copy->waitLine([](const QByteArray& l) { return l == "request 1"; }, 10000))
        << "the window was not asked";
    EXPECT_EQ(c.read(3000), QByteArray()) << "answered without the user";
    EXPECT_FALSE(c.closed);
    EXPECT_FALSE(QFileInfo::exists(t.folder() + "/one.txt"));
    t.copy->command("answer 1");
    EXPECT_EQ(c.read(10000, 4), be32(1102));
    c.shutdownWrite();
    c.read(10000);
    const auto got = finished(*t.copy, 2, true, 10000);
    ASSERT_EQ(got.count("one.txt"), 1u);
    EXPECT_TRUE(got.at("one.txt").ok);
    EXPECT_TRUE(QFileInfo::exists(t.folder() + "/one.txt"));
}

namespace {
// Polls `done` every 20 ms for at most `ms`.
bool within(int ms, const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QThread::msleep(20);
    return done();
}
} // namespace

// The receiving program killed half-way through a file: the bytes that came stay under the
// part's name only, never under the file's own. The next start removes that part, which its
// record names, and leaves the user's own files that end in ".part" alone.
TEST(HostileDisk, AKilledReceiveLeavesOnlyItsPartAndTheNextStartRemovesIt) {
    NETNS_REQUIRE();
    Netns::Lab lab;
    const Netns::Host hr = lab.addHost(), hp = lab.addHost();
    CopyHome home;
    TestPeer peer{hp};
    const QString folder = home.receiveFolder(), records = home.home() + "/.Corvane/receiving";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(writeFile(folder + "/mine.part", "the user's own"));
    QProcess* program = lab.start(hr, CORVANE_BINARY, {}, home.env());
    ASSERT_TRUE(program && peer.waitFor(kOnline, hr.ip(), 5000));
    RawConnection c(hp, hr.ip());
    ASSERT_TRUE(c.connected);
    // 2 of 8 MiB, and then nothing: the transfer stands half-way while the test looks.
    ASSERT_TRUE(
        c.send(hostileTransfer("[" + file("big.bin", 8 * MiB) + "]", chunks(2 * MiB, 'k'))));
    EXPECT_EQ(c.read(5000, 4), be32(1102));
    const QString part = folder + "/big.bin.part";
    ASSERT_TRUE(within(10000, [&] { return QFileInfo(part).size() == 2 * MiB; }));
    EXPECT_FALSE(QFile::exists(folder + "/big.bin")) << "a half file under its name";
    EXPECT_EQ(QDir(records).entryList(QDir::Files).size(), 1) << "the live part is recorded";

    ASSERT_EQ(::kill(pid_t(program->processId()), SIGKILL), 0);
    ASSERT_TRUE(program->waitForFinished(5000));
    EXPECT_EQ(QFileInfo(part).size(), 2 * MiB);
    EXPECT_FALSE(QFile::exists(folder + "/big.bin"));
    // Made after the crash by the user, under a name a part of this program could have had.
    ASSERT_TRUE(writeFile(folder + "/other.bin.part", "also the user's"));

    QProcess* again = lab.start(hr, CORVANE_BINARY, {}, home.env());
    ASSERT_TRUE(again && peer.waitFor(kOnline, hr.ip(), 5000));
    EXPECT_TRUE(within(5000, [&] { return !QFile::exists(part); })) << "the part a crash left";
    EXPECT_EQ(readFile(folder + "/mine.part"), "the user's own");
    EXPECT_EQ(readFile(folder + "/other.bin.part"), "also the user's");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{"mine.part", "other.bin.part"}));
    EXPECT_TRUE(QDir(records).entryList(QDir::Files).isEmpty()) << "the record is cleared";
}
