// Files and folders between a copy and a first-generation peer, in both directions, checked
// byte for byte and record by record.
#include "Copies.h"
#include "FileChecks.h"
#include "LegacyPeer.h"

#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <future>

namespace {
// Goes into the sendfile command as the peer's version. It matches the dataVersion 3 that
// LegacyPeer claims in its own device block.
constexpr int kVersion = 3;
constexpr qint64 kMiB = 1048576;

// One copy (an observer) and one legacy peer, each on a host of its own.
struct LegacyLab {
    // Member order matters. The hosts are made from the lab, the peer needs its host and the path
    // of peerDir, and the copy comes last. Destruction runs the other way, so the copy is gone
    // before its home, the peer and the network it uses.
    Netns::Lab lab;
    Netns::Host hc = lab.addHost(), hp = lab.addHost();
    CopyHome home;
    QTemporaryDir peerDir, sources;
    LegacyPeer peer{hp, peerDir.path()};
    // Empty until ready() fills it, which leaves a test room to prepare the home first. Using it
    // before ready() would dereference an empty optional.
    std::optional<Watched> copy;
    explicit LegacyLab(const QStringList& settings = {}) : home(settings) {}
    // Starts the copy (anything its home needs, such as a mount, comes first: a copy sees only
    // the mounts made before it started); it reports its empty peer list once its services run.
    bool ready() {
        copy.emplace(lab, hc, home);
        // The peer's listener is open before any test asks the copy to send. The copy's connection
        // can therefore wait in the listen queue until serveOne() picks it up.
        return copy->process() && peer.listen() &&
               copy->waitLine([](const QByteArray& l) { return l.startsWith("peers"); }, 5000);
    }
    QString source(const QString& name, qint64 size, unsigned seed) {
        const QString path = sources.path() + "/" + name;
        writeRandom(path, size, seed);
        return path;
    }
    // Paths travel as hex because the command's fields are separated by spaces: "/a b" becomes
    // 2f612062. Names with spaces or non-ASCII letters, such as those of makeTree(), stay one
    // field. The call does not wait for the transfer.
    void copySends(const QStringList& paths) {
        QByteArray line = "sendfile " + hp.ip().toUtf8() + " 5856 " + QByteArray::number(kVersion);
        for (const QString& p : paths)
            line += " " + p.toUtf8().toHex();
        copy->command(line);
    }
    // sendFiles() blocks, so it runs on a thread of its own while the test drives the copy. Read
    // lastSent() and lastError() after the future has finished, since the peer's fields are
    // written by that thread without a lock. If an assertion leaves the test early, the future's
    // destructor still waits for the call to end.
    std::future<int> peerSendsLater(const QStringList& paths, bool scramble = false,
                                    std::optional<qint64> stopAfter = {}, int ms = 60000) {
        return std::async(std::launch::async, [this, paths, scramble, stopAfter, ms] {
            return peer.sendFiles(hc.ip(), 5856, paths, scramble, ms, stopAfter);
        });
    }
    // The receiving counterpart of peerSendsLater(), with the same rule: leave the peer alone
    // until the future is ready.
    std::future<std::optional<std::vector<LegacyPeer::Received>>>
    peerServesLater(bool accept, std::optional<qint64> cancelAfter = {}, int ms = 60000) {
        return std::async(std::launch::async, [this, accept, cancelAfter, ms] {
            return peer.serveOne(accept, ms, cancelAfter);
        });
    }
    // Waits for the copy's progress on the named entry to reach `percent`, then cancels it.
    bool cancelAt(const QString& name, int percent, int ms) {
        // Filled in by the predicate below and kept from one line to the next. While it is empty,
        // a progress line that carries an identifier cannot match.
        QByteArray uuid;
        const bool reached = copy->waitLine(
            [&](const QByteArray& l) {
                // Two kinds of line work together. A "file" line ties the hex name in field 4 to
                // the identifier in field 1, and later "progress" lines carry that identifier with
                // the percentage in field 2.
                const QList<QByteArray> p = l.split(' ');
                if (p[0] == "file" && QByteArray::fromHex(p.value(4)) == name.toUtf8())
                    uuid = p[1];
                // value(2) yields an empty array for a short line, which toInt() turns into 0, so
                // such a line does not count as having reached 40 percent.
                return p[0] == "progress" && p[1] == uuid && p.value(2).toInt() >= percent;
            },
            ms);
        if (reached)
            copy->command("cancel " + uuid);
        return reached;
    }
};

// When two entries share a name the later one replaces the earlier, so tests that use this give
// their entries different names.
std::map<QString, LegacyPeer::Received> byName(const std::vector<LegacyPeer::Received>& list) {
    std::map<QString, LegacyPeer::Received> out;
    for (const auto& r : list)
        out[r.name] = r;
    return out;
}

// Waits without taking the result, so get() can still be called once afterwards. It returns false
// on a timeout, which lets a test fail with a message where a bare get() would hang.
template <typename T> bool ready(std::future<T>& f, int ms) {
    return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

// Sizes around the 1 MiB chunk of the stream protocol and around this protocol's chunk of
// 2 MiB less the header.
const qint64 kSizes[] = {
    0, 1, kMiB - 1, kMiB, kMiB + 1, LegacyPeer::kMaxData, LegacyPeer::kMaxData + 1, 3 * kMiB + 7};

std::string sideName(bool copyReceives) {
    return copyReceives ? "PeerToCopy" : "CopyToPeer";
}
} // namespace

// --- The peer's own codec, against the format's worked examples ---

TEST(LegacyPeerCodec, ScramblingFollowsTheBytePosition) {
    // At position 0 the bytes 00 01 02 become ff^00, 00^01 and 01^02, that is ff 01 03. Position
    // 256 gives the same because the position counts modulo 256. From position 1 they become
    // ff^01, 00^02 and 01^03, that is fe 02 02.
    const struct {
        qint64 position;
        QByteArray want;
    } cases[] = {{0, "\xff\x01\x03"}, {256, "\xff\x01\x03"}, {1, "\xfe\x02\x02"}};
    for (const auto& c : cases) {
        // The length is given because the data starts with a zero byte. Read as a C string it
        // would be empty.
        QByteArray bytes("\x00\x01\x02", 3);
        LegacyPeer::scramble(bytes, c.position);
        EXPECT_EQ(bytes.toHex(), c.want.toHex()) << c.position;
        LegacyPeer::unscramble(bytes, c.position);
        EXPECT_EQ(bytes, QByteArray("\x00\x01\x02", 3)) << c.position;
    }
    // Chunked at any boundary, the positions carry on where the last chunk ended.
    QByteArray whole(1000, 0), parts;
    // Multiplying by 7 makes neighbouring bytes differ, so bytes that were shifted or swapped
    // between parts would show in the comparison.
    for (int i = 0; i < whole.size(); ++i)
        whole[i] = char(i * 7);
    QByteArray once = whole;
    LegacyPeer::scramble(once, 0);
    // The parts are 333, 333, 333 and 1 bytes long, as mid() stops at the end. The boundaries 333,
    // 666 and 999 are not multiples of 256, so a scrambler that restarted its count for each part
    // would give a different result.
    for (qint64 at = 0; at < whole.size(); at += 333) {
        QByteArray part = whole.mid(at, 333);
        LegacyPeer::scramble(part, at);
        parts += part;
    }
    EXPECT_EQ(parts, once);
}

TEST(LegacyPeerCodec, RecordsReadBackFieldForFieldAndStrictly) {
    const QByteArray chunk = LegacyPeer::chunkRecord(LegacyPeer::kChunkData, "abc");
    // A 12-byte header and 3 bytes of payload. The byte command is the very first byte, and bytes
    // 8 to 11 hold the payload length with the high byte first.
    ASSERT_EQ(chunk.size(), 15);
    EXPECT_EQ(chunk[0], 1);
    EXPECT_EQ(chunk.mid(8, 4).toHex(), "00000003");

    TestPeer::DeviceBlock d;
    d.ip = "10.77.0.2";
    // Two characters, but six bytes in UTF-8. A codec that mixed up the two counts would not read
    // the record back.
    d.name = "名前";
    d.identifier = "0123456789abcdef0123456789abcdef";
    const QByteArray offer = LegacyPeer::offerRecord(d, 2, true);
    // mid(12) drops the header, and the entry count sits in that header, so it has to be handed to
    // the parser separately.
    const auto o = LegacyPeer::parseOffer(2, offer.mid(12));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->device, d);
    EXPECT_TRUE(o->scrambled);
    EXPECT_FALSE(LegacyPeer::parseOffer(2, offer.mid(12) + '\0')) << "a byte too many";
    EXPECT_FALSE(LegacyPeer::parseOffer(2, offer.mid(12).chopped(1))) << "a byte too few";

    LegacyPeer::Entry folder;
    folder.size = 7;
    folder.name = "d";
    folder.type = LegacyPeer::kTypeFolder;
    folder.fileCount = 4;
    const auto back = LegacyPeer::parseEntry(LegacyPeer::entryRecord(folder).mid(12));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fileCount, 4);
    EXPECT_EQ(back->size, 7);
    // Copied from the folder, so its fileCount is still 4. The type code decides which optional
    // field belongs to the entry, and here that is mediaId.
    LegacyPeer::Entry picture = folder;
    picture.type = LegacyPeer::kTypePicture;
    picture.mediaId = 42;
    EXPECT_EQ(LegacyPeer::parseEntry(LegacyPeer::entryRecord(picture).mid(12))->mediaId, 42);
    // The sender may leave the media identifier out, so the parser has to accept a picture record
    // that ends early as well as one that carries the number.
    picture.mediaId = -1; // not written: reads as -1
    EXPECT_EQ(LegacyPeer::parseEntry(LegacyPeer::entryRecord(picture).mid(12))->mediaId, -1);

    const auto file =
        LegacyPeer::parseFolderFile(LegacyPeer::folderFileRecord(9, "/d/é/x").mid(12));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->first, 9);
    EXPECT_EQ(file->second, "/d/é/x");
}

TEST(LegacyPeerCodec, FolderFilesMustStayInsideTheirFolder) {
    // The prefix must match from the leading slash, so "d/a" and "/e/a" fail. Something must
    // follow it, so "/d" and "/d/" fail. A path such as "/d/a/.." is refused for its ".." step
    // even though it would resolve to the folder itself.
    const struct {
        const char* path;
        bool inside;
    } cases[] = {{"/d/a", true},     {"/d/sub/a", true}, {"/d/../z", false}, {"/d/", false},
                 {"d/a", false},     {"/e/a", false},    {"/d//a", false},   {"/d/./a", false},
                 {"/d/a/..", false}, {"/d", false}};
    for (const auto& c : cases)
        EXPECT_EQ(LegacyPeer::relativePathInside(c.path, "d"), c.inside) << c.path;
}

TEST(LegacyPeerCodec, AFolderIsOfferedAsItsFilesBelowItsParent) {
    QTemporaryDir dir;
    writeRandom(dir.path() + "/box/z.bin", 5, 1);
    writeRandom(dir.path() + "/box/sub/y.bin", 7, 2);
    // Adds nothing to the offer: the size stays 5 + 7 = 12 and the file count stays 2.
    QDir().mkpath(dir.path() + "/box/empty");
    const auto sources = LegacyPeer::collect({dir.path() + "/box"});
    ASSERT_TRUE(sources && sources->size() == 1);
    const LegacyPeer::Source& box = sources->front();
    EXPECT_TRUE(box.folder);
    EXPECT_EQ(box.size, 12);
    ASSERT_EQ(box.files.size(), 2u);
    // Sorted by path and not by creation: "/box/sub/y.bin" comes before "/box/z.bin" because s
    // sorts before z, although z.bin was written first.
    EXPECT_EQ(box.files[0].relative, "/box/sub/y.bin");
    EXPECT_EQ(box.files[1].relative, "/box/z.bin");
    // A path that does not exist yields no value at all, not an empty list, so a caller can tell
    // it from having nothing to send.
    EXPECT_FALSE(LegacyPeer::collect({dir.path() + "/missing"}));
}

// --- Every size, both directions, with and without scrambling ---

struct SizesCase {
    bool copyReceives;
    bool scramble;
};
// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter when a case fails.
void PrintTo(const SizesCase& c, std::ostream* os) {
    *os << sideName(c.copyReceives) << (c.scramble ? " scrambled" : " plain");
}

class LegacySizes : public ::testing::TestWithParam<SizesCase> {};

TEST_P(LegacySizes, EveryFileArrivesWithTheSameHash) {
    NETNS_REQUIRE();
    // When the copy receives, its enc_data is set to the opposite of what the peer does: a
    // scrambling peer meets enc_data=false. When the copy sends, the setting equals `scramble`,
    // and the offer must then announce the same.
    const auto [copyReceives, scramble] = GetParam();
    // The sender's setting decides; the receiver's own setting is the opposite on purpose.
    LegacyLab t({(scramble != copyReceives) ? "enc_data=true" : "enc_data=false"});
    ASSERT_TRUE(t.ready());
    QStringList paths;
    for (qint64 size : kSizes)
        paths << t.source("f" + QString::number(size) + ".bin", size, unsigned(size));

    if (copyReceives) {
        // The peer's call runs on the test's own thread, since this copy accepts without being
        // asked. 1102 is the answer to the offer and says nothing yet about single files, which
        // are checked below.
        ASSERT_EQ(t.peer.sendFiles(t.hc.ip(), 5856, paths, scramble, 60000), 1102)
            << t.peer.lastError().toStdString();
        const auto got = finished(*t.copy, int(paths.size()), true, 30000);
        ASSERT_EQ(got.size(), paths.size());
        for (const QString& path : paths) {
            const QString name = QFileInfo(path).fileName();
            ASSERT_TRUE(got.count(name)) << name.toStdString();
            EXPECT_TRUE(got.at(name).ok) << name.toStdString();
            // The receive folder starts out empty, so no file needs a numbered name.
            EXPECT_EQ(got.at(name).path, t.home.receiveFolder() + "/" + name);
            EXPECT_EQ(sha256(got.at(name).path), sha256(path)) << name.toStdString();
        }
        // The copy has to close each entry with byte 2, which is kFileDone. `ok` covers the peer's
        // half: all bytes were written and the end record said so.
        for (const LegacyPeer::Sent& s : t.peer.lastSent())
            EXPECT_TRUE(s.ok && s.closingByte == 2) << s.name.toStdString();
        return;
    }

    t.copySends(paths);
    // Called after the command was given. The connection is queued by the listener that ready()
    // opened, so nothing is lost if the copy connects first.
    const auto served = t.peer.serveOne(true, 60000);
    ASSERT_TRUE(served) << t.peer.lastError().toStdString();
    const LegacyPeer::Offer& offer = t.peer.lastOffer();
    EXPECT_EQ(offer.scrambled, scramble);
    EXPECT_EQ(offer.device.ip, t.hc.ip());
    EXPECT_EQ(offer.device.port, 5856);
    EXPECT_EQ(offer.device.mode, 2);
    EXPECT_EQ(offer.device.dataVersion, 3);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(offer.device.identifier).hasMatch())
        << "TCP records carry the bare identifier: " << offer.device.identifier.toStdString();
    ASSERT_EQ(offer.entries.size(), paths.size());
    const auto got = byName(*served);
    const auto sent = finished(*t.copy, int(paths.size()), false, 30000);
    // Paths, kSizes and the offered entries share one order, so a single index compares all three.
    // The outcomes are looked up by name instead.
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString name = QFileInfo(paths[i]).fileName();
        EXPECT_EQ(offer.entries[size_t(i)].name, name);
        EXPECT_EQ(offer.entries[size_t(i)].size, kSizes[i]);
        EXPECT_EQ(offer.entries[size_t(i)].type, LegacyPeer::kTypeOther);
        ASSERT_TRUE(got.count(name)) << name.toStdString();
        EXPECT_TRUE(got.at(name).ok) << name.toStdString();
        EXPECT_EQ(sha256(got.at(name).path), sha256(paths[i])) << name.toStdString();
        EXPECT_TRUE(sent.count(name) && sent.at(name).ok) << name.toStdString();
        // The copy reports a sent entry under its source path. The test for count() keeps at()
        // from throwing when the entry is missing, so the failure is reported and the loop goes
        // on.
        EXPECT_EQ(sent.count(name) ? sent.at(name).path : "", paths[i]);
    }
    EXPECT_EQ(got.at("f0.bin").chunks, 0) << "an empty file is its end record alone";
    EXPECT_EQ(got.at("f0.bin").end, 2);
}

INSTANTIATE_TEST_SUITE_P(Directions, LegacySizes,
                         ::testing::Values(SizesCase{true, false}, SizesCase{true, true},
                                           SizesCase{false, false}, SizesCase{false, true}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, for example PeerToCopyScrambled.
                             return sideName(info.param.copyReceives) +
                                    (info.param.scramble ? "Scrambled" : "Plain");
                         });

// --- Folder trees ---

namespace {
// A folder with non-ASCII names, a file in a sub-sub-folder, an empty file and an empty folder.
QString makeTree(const QString& under) {
    const QString src = under + "/相册";
    writeRandom(src + "/a.txt", 1000, 1);
    // 2097155 bytes, which is 15 more than the 2097140 that fit into one chunk, so this file needs
    // at least two. Its name also holds a space and an accented letter.
    writeRandom(src + "/子目录/b é.bin", 2 * kMiB + 3, 2);
    writeRandom(src + "/子目录/deeper/c", 0, 3);
    QDir().mkpath(src + "/empty");
    return src;
}
// What must arrive, as a map from relative path to hash. tree() lists an empty folder under its
// name with a slash at the end.
std::map<QString, QByteArray> travelling(const QString& src) {
    auto want = tree(src);
    want.erase("empty/"); // only files travel in this protocol
    return want;
}
} // namespace

class LegacyFolder : public ::testing::TestWithParam<bool> {};

TEST_P(LegacyFolder, TreeArrivesWhole) {
    NETNS_REQUIRE();
    const bool copyReceives = GetParam();
    LegacyLab t;
    ASSERT_TRUE(t.ready());
    const QString src = makeTree(t.sources.path());
    // A plain file sent after the folder. It arrives intact only if both sides agree on where the
    // folder's last file ended.
    const QString next = t.source("after.bin", 5000, 4);
    if (copyReceives) {
        ASSERT_EQ(t.peer.sendFiles(t.hc.ip(), 5856, {src, next}, false, 30000), 1102)
            << t.peer.lastError().toStdString();
        const auto got = finished(*t.copy, 2, true, 30000);
        ASSERT_EQ(got.count("相册"), 1u);
        EXPECT_TRUE(got.at("相册").ok);
        EXPECT_EQ(got.at("相册").path, t.home.receiveFolder() + "/相册");
        // Comparing the whole maps catches missing files, extra files and changed contents at
        // once.
        EXPECT_EQ(tree(got.at("相册").path), travelling(src));
        ASSERT_EQ(got.count("after.bin"), 1u);
        EXPECT_EQ(sha256(got.at("after.bin").path), sha256(next));
        return;
    }
    t.copySends({src, next});
    const auto served = t.peer.serveOne(true, 30000);
    ASSERT_TRUE(served) << t.peer.lastError().toStdString();
    ASSERT_EQ(t.peer.lastOffer().entries.size(), 2u);
    const LegacyPeer::Entry& folder = t.peer.lastOffer().entries[0];
    EXPECT_EQ(folder.type, LegacyPeer::kTypeFolder);
    // The empty file "c" counts, the empty folder does not. The size is the sum 1000 + 2097155 +
    // 0.
    EXPECT_EQ(folder.fileCount, 3);
    EXPECT_EQ(folder.size, 1000 + 2 * kMiB + 3);
    const auto got = byName(*served);
    EXPECT_TRUE(got.at("相册").ok);
    EXPECT_EQ(tree(t.peerDir.path() + "/相册"), travelling(src));
    EXPECT_EQ(sha256(got.at("after.bin").path), sha256(next));
    const auto sent = finished(*t.copy, 2, false, 10000);
    EXPECT_TRUE(sent.count("相册") && sent.at("相册").ok);
}

// Small folder files of a sender that claimed far less fill the disk up to its reserve: the
// folder fails, and every file it leaves behind is whole. Told the truth, the copy refuses the
// folder before a byte of it.
TEST(LegacyTransfer, AFolderThatFillsTheDiskFailsAndKeepsOnlyWholeFiles) {
    NETNS_REQUIRE();
    LegacyLab t({"disk_reserve_mb=1"});
    // Mounted before ready(), because a copy started earlier would not see the mount and would
    // write to the ordinary disk.
    SmallDisk disk(t.home.receiveFolder(), "4m");
    ASSERT_TRUE(disk.mounted);
    ASSERT_TRUE(t.ready());
    // Two trees with the same number and sizes of files. "told" is offered with its true size,
    // "many" with a false one. Each holds 400 * 15000 = 6000000 bytes, while a 4 MiB disk less its
    // 1 MiB reserve leaves 3145728.
    const QString src = t.sources.path() + "/many", told = t.sources.path() + "/told";
    for (int i = 0; i < 400; ++i) {
        writeRandom(src + "/" + QString::number(i), 15000, unsigned(100 + i));
        writeRandom(told + "/" + QString::number(i), 15000, unsigned(100 + i));
    }
    ASSERT_EQ(t.peer.sendFiles(t.hc.ip(), 5856, {told}, false, 30000), 1103)
        << t.peer.lastError().toStdString();
    const auto refused = finished(*t.copy, 1, true, 30000);
    ASSERT_EQ(refused.count("told"), 1u);
    EXPECT_FALSE(refused.at("told").ok);
    // The card has to give the reason for the refusal, which is a lack of disk space.
    EXPECT_TRUE(cardStatuses(*t.copy)["told"].contains("磁盘空间不足"));
    EXPECT_TRUE(QDir(t.home.receiveFolder()).isEmpty());
    // One MiB fits above the reserve, so the offer passes the check that refused "told". The lack
    // of space then shows up only while the files are arriving.
    t.peer.claimSizes(1 << 20);
    ASSERT_EQ(t.peer.sendFiles(t.hc.ip(), 5856, {src}, false, 30000), 1102)
        << t.peer.lastError().toStdString();
    // The count takes in the refused folder as well as this one.
    const auto got = finished(*t.copy, 2, true, 30000);
    ASSERT_EQ(got.count("many"), 1u);
    EXPECT_FALSE(got.at("many").ok);
    const auto kept = tree(got.at("many").path), sent = tree(src);
    // At most 3145728 / 15000, about 209 files, fit above the reserve. The lower limit shows that
    // the copy did use the space, the upper one that it stopped before the end.
    EXPECT_GT(kept.size(), 100u);
    EXPECT_LT(kept.size(), 400u);
    EXPECT_GE(QStorageInfo(t.home.receiveFolder()).bytesAvailable(), 1 << 20)
        << "the reserve was taken";
    // A file cut short by the full disk would have a different hash from its source, so any
    // partial file left behind fails here.
    for (const auto& [name, hash] : kept)
        EXPECT_TRUE(sent.count(name) && hash == sent.at(name))
            << name.toStdString() << " was kept damaged";
}

INSTANTIATE_TEST_SUITE_P(Directions, LegacyFolder, ::testing::Values(true, false),
                         [](const auto& info) { return sideName(info.param); });

// Folder files go to the receive folder plus their relative path, each under a free name of
// its own: a folder whose name is taken is filled in, a clashing file gets a numbered variant
// and what was there stays as it was.
TEST(LegacyTransfer, AFolderWhoseNameIsTakenIsFilledInWithNumberedFiles) {
    NETNS_REQUIRE();
    LegacyLab t;
    ASSERT_TRUE(t.ready());
    const QString src = makeTree(t.sources.path());
    const QString there = t.home.receiveFolder() + "/相册";
    writeRandom(there + "/a.txt", 10, 99); // taken, with other bytes
    // Starts from what is already there, including the old a.txt with its hash, and adds the
    // travelling files. Only the clashing name moves to "a(1).txt". The comparison at the end
    // therefore also proves that the old file was not touched.
    auto want = tree(there);
    for (const auto& [rel, hash] : travelling(src))
        want[rel == "a.txt" ? "a(1).txt" : rel] = hash;
    ASSERT_EQ(t.peer.sendFiles(t.hc.ip(), 5856, {src}, false, 30000), 1102)
        << t.peer.lastError().toStdString();
    const auto got = finished(*t.copy, 1, true, 30000);
    ASSERT_EQ(got.count("相册"), 1u);
    EXPECT_TRUE(got.at("相册").ok);
    EXPECT_EQ(got.at("相册").path, there);
    EXPECT_EQ(tree(there), want);
}

// --- Cancelling ---

struct CancelCase {
    const char* name;
    bool copyReceives;
    bool receiverCancels;
};
void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class LegacyCancel : public ::testing::TestWithParam<CancelCase> {};

// The first entry ends as failed on both sides at about 40 %, the second arrives whole.
TEST_P(LegacyCancel, CancelledEntryFailsOnBothSidesAndTheNextArrives) {
    NETNS_REQUIRE();
    const CancelCase c = GetParam();
    LegacyLab t;
    ASSERT_TRUE(t.ready());
    // The copy's own cancel needs a file that outlasts the report and the command.
    const bool copyCancels = c.copyReceives == c.receiverCancels;
    // The copy cancels when both flags are equal: it receives and the receiver cancels, or it
    // sends and the receiver does not. Otherwise the peer stops at an exact byte count, and a
    // small file is enough.
    const qint64 bigSize = copyCancels ? 400 * kMiB : 20 * kMiB;
    // 160 MiB of the 400, or 8 MiB of the 20. It is the peer's stopping point, and when the copy
    // sends also the least that must have arrived.
    const qint64 at = bigSize * 4 / 10;
    const QString big = t.source("big.bin", bigSize, 4), next = t.source("next.bin", kMiB + 5, 5);

    if (c.copyReceives) {
        // The peer gets a stopping point only when it is the side that breaks off. Otherwise it
        // sends on until the copy answers a chunk with 6.
        auto sending = t.peerSendsLater({big, next}, false,
                                        c.receiverCancels ? std::nullopt : std::optional(at));
        if (copyCancels) {
            ASSERT_TRUE(t.cancelAt("big.bin", 40, 30000));
        }
        // The 90 seconds outlast the peer's own limit of 60, so a stuck transfer can end by itself
        // and leave its reason in lastError().
        ASSERT_TRUE(ready(sending, 90000));
        // Still 1102, because the offer was accepted. The cancelled entry shows in lastSent() and
        // not in this value.
        EXPECT_EQ(sending.get(), 1102) << t.peer.lastError().toStdString();
        const auto got = finished(*t.copy, 2, true, 30000);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_FALSE(got.at("big.bin").ok);
        EXPECT_FALSE(QFile::exists(got.at("big.bin").path)) << "a partial file stayed";
        EXPECT_TRUE(got.at("next.bin").ok);
        EXPECT_EQ(sha256(got.at("next.bin").path), sha256(next));
        ASSERT_EQ(t.peer.lastSent().size(), 2u);
        EXPECT_FALSE(t.peer.lastSent()[0].ok);
        // Set when the copy answered with 6, and unset when the peer ended the entry by its own
        // choice.
        EXPECT_EQ(t.peer.lastSent()[0].cancelledByPeer, c.receiverCancels);
        EXPECT_TRUE(t.peer.lastSent()[1].ok);
        return;
    }

    auto serving = t.peerServesLater(true, c.receiverCancels ? std::optional(at) : std::nullopt);
    t.copySends({big, next});
    if (copyCancels) {
        ASSERT_TRUE(t.cancelAt("big.bin", 40, 30000));
    }
    ASSERT_TRUE(ready(serving, 90000));
    const auto served = serving.get();
    ASSERT_TRUE(served) << t.peer.lastError().toStdString();
    const auto got = byName(*served);
    EXPECT_FALSE(got.at("big.bin").ok);
    EXPECT_EQ(got.at("big.bin").end, 3) << "the cancelled file must end with CHUNK_END_FAIL";
    EXPECT_GE(got.at("big.bin").bytes, at);
    // Before the chunk that crosses the mark, fewer than `at` bytes had arrived, and that chunk
    // adds at most kMaxData. More would mean the copy sent another chunk after the 6. When the
    // copy cancels, the point is not exact, so the file merely has to be incomplete.
    EXPECT_LT(got.at("big.bin").bytes, copyCancels ? bigSize : at + LegacyPeer::kMaxData + 1);
    EXPECT_TRUE(got.at("next.bin").ok);
    EXPECT_EQ(sha256(got.at("next.bin").path), sha256(next));
    const auto sent = finished(*t.copy, 2, false, 30000);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent.at("big.bin").ok);
    EXPECT_TRUE(sent.at("next.bin").ok);
}

INSTANTIATE_TEST_SUITE_P(Sides, LegacyCancel,
                         ::testing::Values(CancelCase{"CopyReceiverCancels", true, true},
                                           CancelCase{"PeerSenderStops", true, false},
                                           CancelCase{"PeerReceiverCancels", false, true},
                                           CancelCase{"CopySenderCancels", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class LegacyFolderCancel : public ::testing::TestWithParam<bool> {};

// A receiver's cancel of a folder's file ends the folder on both sides: its later files do not
// travel, and the next top-level entry arrives whole.
TEST_P(LegacyFolderCancel, BothSidesLeaveTheFolder) {
    NETNS_REQUIRE();
    const bool copyReceives = GetParam();
    LegacyLab t;
    ASSERT_TRUE(t.ready());
    // When the copy receives, the folder is 100 + 300 + 1 = 401 MiB and 40 percent of it is about
    // 160 MiB, inside 2.bin. In the other direction the peer cancels at 4 + 2 = 6 MiB, also inside
    // 2.bin. Change these sizes together with the cancel points.
    const qint64 first = copyReceives ? 100 * kMiB : 4 * kMiB,
                 second = copyReceives ? 300 * kMiB : 10 * kMiB;
    const QString dir = t.sources.path() + "/box";
    writeRandom(dir + "/1.bin", first, 6);
    writeRandom(dir + "/2.bin", second, 7);
    writeRandom(dir + "/3.bin", kMiB, 8);
    const QString next = t.source("next.bin", kMiB + 5, 9);

    if (copyReceives) {
        auto sending = t.peerSendsLater({dir, next});
        ASSERT_TRUE(t.cancelAt("box", 40, 30000)); // 40 % of the folder lies in 2.bin
        ASSERT_TRUE(ready(sending, 90000));
        EXPECT_EQ(sending.get(), 1102) << t.peer.lastError().toStdString();
        const auto got = finished(*t.copy, 2, true, 30000);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_FALSE(got.at("box").ok);
        // 3.bin comes after the cancelled file in path order, so finding it would mean that the
        // folder went on.
        EXPECT_FALSE(QFile::exists(t.home.receiveFolder() + "/box/3.bin"));
        EXPECT_TRUE(got.at("next.bin").ok);
        EXPECT_EQ(sha256(got.at("next.bin").path), sha256(next));
        ASSERT_EQ(t.peer.lastSent().size(), 2u);
        EXPECT_TRUE(t.peer.lastSent()[0].cancelledByPeer);
        EXPECT_TRUE(t.peer.lastSent()[1].ok);
        return;
    }

    // The limit counts payload across the folder's files, so all of 1.bin is included before the 2
    // MiB of 2.bin.
    auto serving = t.peerServesLater(true, first + 2 * kMiB);
    t.copySends({dir, next});
    ASSERT_TRUE(ready(serving, 90000));
    const auto served = serving.get();
    ASSERT_TRUE(served) << t.peer.lastError().toStdString();
    const auto got = byName(*served);
    EXPECT_FALSE(got.at("box").ok);
    EXPECT_EQ(got.at("box").end, 3);
    // 1.bin and 2.bin were opened before the cancel. A third would be 3.bin.
    EXPECT_EQ(got.at("box").filesStored, 2) << "the folder went on after the cancel";
    EXPECT_TRUE(got.at("next.bin").ok);
    EXPECT_EQ(sha256(got.at("next.bin").path), sha256(next));
    const auto sent = finished(*t.copy, 2, false, 30000);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent.at("box").ok);
    EXPECT_TRUE(sent.at("next.bin").ok);
}

INSTANTIATE_TEST_SUITE_P(Sides, LegacyFolderCancel, ::testing::Values(true, false),
                         [](const auto& info) {
                             return info.param ? "CopyReceiverCancels" : "PeerReceiverCancels";
                         });

// --- Refusal ---

TEST(LegacyTransfer, ACopyThatRefusesAnswers1103AndWritesNothing) {
    NETNS_REQUIRE();
    // With this setting the copy asks before it receives: it prints "request" with the number of
    // offered entries and waits for "answer 0" or "answer 1".
    LegacyLab t({"accept_recv_files=false"});
    ASSERT_TRUE(t.ready());
    const QString file = t.source("asked.bin", 5000, 10);
    const QString dir = makeTree(t.sources.path());
    const auto before = tree(t.home.receiveFolder());
    // Has to run in the background, because the peer gets no reply until the test has answered the
    // copy's question.
    auto sending = t.peerSendsLater({file, dir});
    ASSERT_TRUE(t.copy->waitLine([](const QByteArray& l) { return l == "request 2"; }, 5000));
    t.copy->command("answer 0");
    ASSERT_TRUE(ready(sending, 10000));
    EXPECT_EQ(sending.get(), 1103) << t.peer.lastError().toStdString();
    const auto got = finished(*t.copy, 2, true, 5000);
    ASSERT_EQ(got.size(), 2u) << "every refused entry is reported";
    for (const auto& [name, done] : got) {
        EXPECT_FALSE(done.ok) << name.toStdString();
        // Nothing was stored, so there is no path to report.
        EXPECT_EQ(done.path, "") << name.toStdString();
    }
    EXPECT_EQ(tree(t.home.receiveFolder()), before);

    // Consent given, the same offer is received.
    auto again = t.peerSendsLater({file});
    ASSERT_TRUE(t.copy->waitLine([](const QByteArray& l) { return l == "request 1"; }, 5000));
    t.copy->command("answer 1");
    ASSERT_TRUE(ready(again, 10000));
    EXPECT_EQ(again.get(), 1102) << t.peer.lastError().toStdString();
    // asked.bin already has a failed outcome from the refusal, so this looks for a "done" line
    // with success in field 2. The hex path in field 3 leads to the stored file, whose hash is
    // compared.
    EXPECT_TRUE(t.copy->waitLine(
        [&](const QByteArray& l) {
            return l.startsWith("done ") && l.split(' ').value(2) == "1" &&
                   sha256(QString::fromUtf8(QByteArray::fromHex(l.split(' ').value(3)))) ==
                       sha256(file);
        },
        10000));
}

TEST(LegacyTransfer, APeerThatRefusesGetsNothingAndTheCopyReportsFailure) {
    NETNS_REQUIRE();
    LegacyLab t;
    ASSERT_TRUE(t.ready());
    const QString file = t.source("offered.bin", 3 * kMiB, 11);
    const QString dir = makeTree(t.sources.path());
    t.copySends({file, dir});
    // A refusal is a regular end of the conversation, so the result holds a value with one item
    // per offered entry. An empty result would mean a broken rule or a timeout.
    const auto served = t.peer.serveOne(false, 10000);
    ASSERT_TRUE(served) << t.peer.lastError().toStdString();
    EXPECT_EQ(served->size(), 2u);
    EXPECT_TRUE(tree(t.peerDir.path()).empty());
    const auto sent = finished(*t.copy, 2, false, 5000);
    ASSERT_EQ(sent.size(), 2u) << "the copy left its refused entries unreported";
    for (const auto& [name, done] : sent)
        EXPECT_FALSE(done.ok) << name.toStdString();
}

// --- Hostile senders ---

namespace {
// The start of a raw conversation: the magic bytes, an offer for one entry, and the entry. Further
// records are appended directly, so the sender does not wait for an answer before its data
// follows.
QByteArray offerOf(const LegacyPeer::Entry& e) {
    TestPeer::DeviceBlock evil;
    evil.ip = "10.77.0.9";
    evil.name = "evil";
    evil.identifier = "0123456789abcdef0123456789abcdef";
    return TestPeer::kMagic + LegacyPeer::offerRecord(evil, 1, false) + LegacyPeer::entryRecord(e);
}
LegacyPeer::Entry entry(const QString& name, qint64 size, qint32 type, qint32 files = 0) {
    LegacyPeer::Entry e;
    e.name = name;
    e.size = size;
    e.type = type;
    e.fileCount = files;
    return e;
}
QByteArray fileOffer(const QString& name, qint64 size) {
    return offerOf(entry(name, size, LegacyPeer::kTypeOther));
}
// A folder with a single file. Both records carry the same size, so the path is what a case
// varies.
QByteArray folderOffer(const QString& name, const QByteArray& relative, qint64 size) {
    return offerOf(entry(name, size, LegacyPeer::kTypeFolder, 1)) +
           LegacyPeer::folderFileRecord(size, relative);
}
// One data chunk and an end record without payload, which makes a complete and successful file as
// far as the sender is concerned.
QByteArray wholeFile(const QByteArray& bytes) {
    return LegacyPeer::chunkRecord(LegacyPeer::kChunkData, bytes) +
           LegacyPeer::chunkRecord(LegacyPeer::kChunkEndOk, {});
}
// Hidden entries are listed too, so a stray dot file would be noticed. Folders below `dir` are not
// searched.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}
} // namespace

// Whatever a sender claims, nothing lands outside the receive folder, no broken file stays
// behind, and the copy goes on serving.
TEST(LegacyTransfer, HostileSendersWriteNothingOutsideTheReceiveFolder) {
    NETNS_REQUIRE();
    LegacyLab t;
    ASSERT_TRUE(t.ready());
    const QString home = t.home.home();
    const QByteArray abc = "abc";
    // The names try to climb or to be absolute, alone and inside folders. The huge records
    // announce 2147483647 bytes and carry at most 4096. The oversized chunk is one byte above
    // kMaxData. The cut one promises 100 bytes and ends after its header and 50 of them.
    const struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"climbing name", fileOffer("../x", 3) + wholeFile(abc)},
        {"deeper climbing name", fileOffer("../../x2", 3) + wholeFile(abc)},
        {"absolute name", fileOffer("/abs", 3) + wholeFile(abc)},
        {"absolute home name", fileOffer(home + "/abs2", 3) + wholeFile(abc)},
        {"climbing folder file", folderOffer("d", "/d/../../z", 3) + wholeFile(abc)},
        {"climbing folder", folderOffer("..", "/../y", 3) + wholeFile(abc)},
        {"huge offer record",
         TestPeer::kMagic + LegacyPeer::header(1101, 1, 0x7fffffff) + QByteArray(4096, 'h')},
        {"huge entry record", TestPeer::kMagic +
                                  LegacyPeer::offerRecord(TestPeer::DeviceBlock{}, 1, false) +
                                  LegacyPeer::header(1101, 1, 0x7fffffff) + QByteArray(64, 'e')},
        {"chunk above the buffer",
         fileOffer("big", 3 * kMiB) +
             LegacyPeer::chunkRecord(LegacyPeer::kChunkData,
                                     QByteArray(LegacyPeer::kMaxData + 1, 'b'))},
        {"cut mid-chunk",
         fileOffer("cut", 100) +
             LegacyPeer::chunkRecord(LegacyPeer::kChunkData, QByteArray(100, 'c')).left(12 + 50)},
    };
    for (const Case& c : cases) {
        const TestPeer::TcpReply r = t.peer.raw(t.hc.ip(), 5856, c.bytes, 5000);
        // Also shows that the copy survived the case before, since it must still accept a
        // connection.
        EXPECT_TRUE(r.connected) << c.what;
        EXPECT_TRUE(r.closedByPeer) << c.what << ": the copy kept a broken conversation open";
    }
    // A file that climbed out of the receive folder to the home or to its parent would be an extra
    // name in one of these two listings.
    EXPECT_EQ(entries(home), QStringList({".Corvane", "Corvane"}))
        << entries(home).join(' ').toStdString();
    EXPECT_EQ(entries(home + "/.."), QStringList({"home", "tmp"}));
    // Eight cases get as far as an entry; a name may be mended, but only into the folder.
    const auto outcome = finished(*t.copy, 8, true, 5000);
    // Ten cases less the two with huge records, which break off before an entry is complete.
    // Outcomes are kept by name, so the eight must use different names, hence x2 and abs2.
    EXPECT_EQ(outcome.size(), 8u);
    // cleanPath() resolves ".." first, so a path that begins with the receive folder but climbs
    // out of it does not pass. The slash at the end rules out a neighbour whose name merely starts
    // the same way.
    for (const auto& [name, done] : outcome)
        EXPECT_TRUE(!done.ok || QDir::cleanPath(done.path).startsWith(t.home.receiveFolder() + "/"))
            << name.toStdString() << " stored at " << done.path.toStdString();
    for (const char* broken : {"big", "cut"}) {
        EXPECT_FALSE(outcome.count(broken) && outcome.at(broken).ok) << broken;
        EXPECT_FALSE(QFile::exists(t.home.receiveFolder() + "/" + broken))
            << broken << ": a broken file stayed in the receive folder";
    }

    const QString good = t.source("fine.txt", 5, 12);
    // An ordinary, scrambled transfer after all the broken ones, to show that the copy still
    // serves.
    EXPECT_EQ(t.peer.sendFiles(t.hc.ip(), 5856, {good}, true, 10000), 1102)
        << t.peer.lastError().toStdString();
    EXPECT_TRUE(t.copy->waitLine(
        [&](const QByteArray& l) {
            // Success alone is not enough to match, as a hostile case with a mended name may have
            // been stored too. The full path picks out this file.
            return l.startsWith("done ") && l.split(' ').value(2) == "1" &&
                   QByteArray::fromHex(l.split(' ').value(3)) ==
                       (t.home.receiveFolder() + "/fine.txt").toUtf8();
        },
        5000));
    EXPECT_EQ(sha256(t.home.receiveFolder() + "/fine.txt"), sha256(good));
}
