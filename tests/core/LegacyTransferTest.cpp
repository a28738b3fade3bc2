/*
 * Runs the legacy file sender and receiver over a loopback connection and checks the bytes on the
 * wire, the files stored and the cards shown. roundTrip() sets the real sender on a helper thread
 * against the real receiver, while againstScript() plays one side from a list of steps, which
 * fixes exact bytes and allows broken input. Where the whole receiver is tested, receiveOffer()
 * leads from the offer header to the stored files. The fixture's RecordingWindow collects cards,
 * progress and endings from both sides, so tests with several cases clear it before each one. The
 * last tests call the chunk functions and the parsing helpers directly.
 */
#include "transfer/legacy/LegacyTransfer.h"

#include "base/Config.h"
#include "base/IOInter.h"
#include "base/Utils.h"
#include "device/Device.h"
#include "net/DataDec.h"
#include "net/DataEnc.h"
#include "net/MTCPClient.h"
#include "net/PeerProtocol.h"
#include "net/TCPClient.h"
#include "support/ConfigGuard.h"
#include "support/Entries.h"
#include "support/Files.h"
#include "support/FolderWatch.h"
#include "support/HostileNames.h"
#include "support/Loopback.h"
#include "support/QtPrinters.h"
#include "support/RandomBytes.h"
#include "support/ReceiveSandbox.h"
#include "support/RecordingWindow.h"
#include "support/ScriptedPeer.h"
#include "support/WireBytes.h"
#include "transfer/stream/IOUtils.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/OfferBudget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <thread>

using namespace script;
using namespace wire;

namespace {

constexpr long long MiB = 1024 * 1024;

// The header is 12 bytes: the command in byte 0, seven zero bytes and a 32-bit length that counts
// the payload alone. A chunk holding "ok" is therefore 14 bytes long with a length of 2, and an
// end record is a bare header with length 0.
QByteArray chunkRecord(int command, const QByteArray& payload) {
    return QByteArray(1, char(command)) + QByteArray(7, 0) + be32(payload.size()) + payload;
}
// A chunk record as a sender writes it: only byte 0 of the header and the length matter.
Step wantChunk(int command, const QByteArray& payload) {
    Step s = want(chunkRecord(command, payload));
    // Zeros in care leave those bytes out of the comparison. Offsets 1 to 7 lie between the
    // command and the length; the payload from offset 12 on is still compared in full.
    s.care.replace(1, 7, QByteArray(7, 0));
    return s;
}
// A folder's file record: only the header's length is meaningful.
Step wantFileRecord(long long size, const QByteArray& path) {
    // The length covers the 8-byte file size, the 4-byte length in front of the path and the path
    // itself. For "/d/x.txt", which has 8 characters, it is 8 + 4 + 8 = 20.
    Step s = want(be32(0) + be32(0) + be32(8 + 4 + path.size()) + be64(size) + str(path));
    s.care.replace(0, 8, QByteArray(8, 0));
    return s;
}
Step ack(int value) {
    return put(QByteArray(1, char(value)));
}
Step wantByte(int value) {
    return want(QByteArray(1, char(value)));
}

// A source that promises more bytes than it has.
class ShortSource : public IOInter {
public:
    long long setSeek(long long pos) override { return pos; }
    long long getSeek() override { return given; }
    int read(void* buffer, int len) override {
        // The count never passes 40, so n cannot become negative. A caller asking for 30 bytes at
        // a time gets 30, then 10, then 0, and that 0 comes while 60 of the announced 100 bytes
        // are still owed.
        const int n = std::min(len, int(40 - given));
        std::memset(buffer, 'q', size_t(n));
        given += n;
        return n;
    }
    int write(const char*, int) override { return -1; }
    long long getFileSize() override { return 100; }
    void close() override {}

private:
    long long given = 0;
};

// The fixture plays this computer, "Desk", and a remote device, "Phone". peer is the device a
// sender addresses, while adapter supplies the address and battery state that this side puts into
// its offer; offerRecord() repeats those values, so a change in SetUp() has to be made there too.
class LegacyTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folders.isValid());
        QDir().mkpath(src);
        // config is not a member but is shared with other tests, so every value these tests rely
        // on is set again here. Scrambling starts switched off, and tests that need it turn it on
        // for themselves.
        config.userName = "Desk";
        config.uniqueUUid = "00112233445566778899aabbccddeeff";
        config.tcpPort = 5856;
        config.enc_data = false;
        peer.setDevName("Phone");
        peer.setDevIp("127.0.0.1");
        peer.setDevPort(5856);
        peer.setDataVersion(3);
        adapter.setDevIp("127.0.0.1");
        adapter.setBatteryLevel(55);
        adapter.setChargeStatus(1);
        sig = std::make_unique<RecordingWindow>();
    }
    void TearDown() override {
        // This has to come before the window is destroyed, so that whatever is still queued is
        // delivered while it exists.
        QCoreApplication::sendPostedEvents(); // the entries' queued release
        sig.reset();
    }

    QString writeSource(const QString& rel, const QByteArray& bytes) {
        const QString path = src + "/" + rel;
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    // QFileInfo gives size 0 for a path that does not exist. Tests that offer a missing file
    // therefore set a size by hand afterwards.
    static LFile* fileEntry(const QString& path) {
        auto* e = new LFile;
        e->setPath(path);
        e->setFileName(QFileInfo(path).fileName());
        e->setFileSize(QFileInfo(path).size());
        return e;
    }
    // The size set by fileEntry() is that of the directory itself, not of its contents. The sender
    // works out the sum of the files: a folder with "abc" and "defg" is offered with 7.
    static LFile* folderEntry(const QString& path) {
        LFile* e = fileEntry(path);
        e->setIsDirectory(true);
        return e;
    }

    // What this computer's offer header looks like on the wire.
    QByteArray offerRecord(int count, bool enc) const {
        Block b;
        b.ip = "127.0.0.1";
        b.name = "Desk";
        b.id = "00112233445566778899aabbccddeeff";
        b.battery = 55;
        b.charge = 1;
        // The count tells the receiver how many entry records follow this one. The last byte,
        // after the device block, says whether the chunks will be scrambled.
        return record(CMD_FILE_OFFER, count, block(b) + QByteArray(1, enc ? 1 : 0));
    }
    // The empty string closes the part that all entry types share. A folder's record needs its
    // number of files as a further 32-bit value after it, and callers append that themselves.
    static QByteArray entryData(long long size, const QByteArray& name, int type) {
        return be64(size) + str(name) + be32(type) + str("");
    }

    // The receiving half of the connection dispatch: offer header, device block, then the
    // legacy receiver.
    void receiveOffer(TCPClient& c, bool accept) {
        std::vector<signed char> buf(legacyBufferSize);
        // The header is read alone because the body's length stands in it. The body then goes into
        // the same buffer right behind the header, so that one DataDec can cover the complete
        // record.
        if (c.recvo(buf.data(), RECORD_HEADER_SIZE, 0) != RECORD_HEADER_SIZE)
            return c.close();
        const DataDec head(buf.data(), RECORD_HEADER_SIZE);
        const int length = head.getLength();
        // The length comes from the other side, so it is checked at both ends before it serves as
        // the size of a read. Zero is turned down as well, since the device block must follow.
        if (length <= 0 || length > legacyMaxChunk ||
            c.recvo(buf.data(), RECORD_HEADER_SIZE, length, 0) != length)
            return c.close();
        DataDec dec(buf.data(), RECORD_HEADER_SIZE + length);
        const std::optional<Device> sender = PeerProtocol::readDeviceBlock(dec, false);
        std::optional<LegacyOffer> offer;
        // The same decoder is passed on after the device block has been taken from it, because the
        // scrambling byte comes next in that record. Without a readable sender no entries are read
        // at all, and the connection is closed.
        if (sender)
            offer = readLegacyOffer(*sig, c, dec, head.getCount(), *sender);
        if (!offer)
            return c.close();
        // Whatever the ending, no received file is ever created under its final name.
        FolderWatch watch(recv);
        EXPECT_TRUE(watch.ok());
        // accept takes the place of the user's answer. The scrambling mode comes from the offer
        // and not from config, since the sender decides it.
        legacyReceive({*sig, config}, accept, *sender, offer->enc, offer->files, c);
        EXPECT_EQ(watch.madeInPlace(), QStringList()) << "written under their final names";
    }

    // The real sender on a helper thread against the real receiver on this one.
    void roundTrip(std::vector<LFile*> entries, bool accept = true) {
        Loopback link;
        ASSERT_TRUE(link.open());
        Watchdog dog(*link.far);
        // Nothing between the start of the thread and join() may return early, for example through
        // an ASSERT: destroying a thread that has not been joined ends the whole test program. The
        // assertion on the link therefore stands before it.
        std::thread sender([&] {
            legacySend({*sig, config}, peer, adapter, *link.far, entries, int(entries.size()));
        });
        receiveOffer(*link.near, accept);
        sender.join();
    }

    // The order of these members matters. outer and recv refer into folders and src is computed
    // from it, and members are initialised in the order they are declared.
    ReceiveSandbox folders;
    const QString &outer = folders.outer, &recv = folders.recv;
    const QString src = folders.beside("src");
    Device peer, adapter;
    std::unique_ptr<RecordingWindow> sig;
    ConfigGuard saved;
};

TEST_F(LegacyTransferTest, RoundTripRestoresEveryFileWithAndWithoutScrambling) {
    // The sizes sit on the edges of chunking: nothing, one byte, exactly one full chunk, and one
    // byte more, which forces a second chunk. The first four are offered one by one and the rest
    // through their folder, so the loop over the first four below depends on this order.
    const std::vector<std::pair<QString, QByteArray>> files = {
        {"empty.bin", {}},
        {"one.bin", randomBytes(1, 1)},
        {"one-chunk.bin", randomBytes(legacyMaxChunk, 2)},
        {"two-chunks.bin", randomBytes(legacyMaxChunk + 1, 3)},
        {"tree/top.bin", randomBytes(5000, 4)},
        {"tree/sub/deep.bin", randomBytes(3 * MiB, 5)},
        {"tree/sub/empty.txt", {}},
    };
    for (const auto& f : files)
        writeSource(f.first, f.second);
    const QByteArray memory = randomBytes(777, 6);

    for (bool scramble : {false, true}) {
        SCOPED_TRACE(scramble ? "scrambled" : "clear");
        sig->clear();
        // Files left from the first round would push the second round's files to numbered names,
        // and the comparison by name would then read the old ones.
        ASSERT_TRUE(folders.clear());
        config.enc_data = scramble;
        std::vector<LFile*> entries;
        for (int i = 0; i < 4; ++i)
            entries.push_back(fileEntry(src + "/" + files[size_t(i)].first));
        entries.push_back(folderEntry(src + "/tree"));
        entries.push_back(memoryEntry("memory.bin", memory));
        roundTrip(entries);

        for (const auto& f : files)
            EXPECT_EQ(readFile(recv + "/" + f.first), f.second) << f.first.toStdString();
        EXPECT_EQ(readFile(recv + "/memory.bin"), memory);
        // Seven files from the list and the one from memory make eight. The exact count also
        // catches a leftover partial file.
        EXPECT_EQ(filesUnder(recv).size(), files.size() + 1);

        // The cards follow the order of the entries: 0 to 3 are the single files, 4 is the folder
        // and 5 the file from memory. A folder gets one card for all its files, which makes six
        // cards for eight files.
        const auto incoming = sig->cardsOf(true);
        ASSERT_EQ(incoming.size(), 6u);
        EXPECT_EQ(sig->cardsOf(false).size(), 6u);
        EXPECT_EQ(sig->okOf(true), std::vector<bool>(6, true));
        EXPECT_EQ(sig->okOf(false), std::vector<bool>(6, true));
        EXPECT_EQ(sig->finishOf(incoming[4]).path, recv + "/tree");
        EXPECT_FALSE(incoming[4].isFile);
        EXPECT_EQ(incoming[4].size, 5000 + 3 * MiB);
        for (bool side : {true, false}) {
            for (const RecordingWindow::Card& c : sig->cardsOf(side)) {
                const std::vector<int> p = sig->progressOf(c.uuid);
                // An entry of size 0 has no percentage, so it reports no progress at all. For the
                // others the values must strictly rise, meaning that a percentage is not reported
                // twice, and must end at 100.
                EXPECT_EQ(p.empty(), c.size == 0) << c.name.toStdString();
                for (size_t i = 1; i < p.size(); ++i)
                    EXPECT_LT(p[i - 1], p[i]) << c.name.toStdString();
                if (!p.empty()) {
                    EXPECT_EQ(p.back(), 100) << c.name.toStdString();
                }
            }
        }
        // This file is one byte longer than a chunk. After the first chunk the percentage is just
        // under 100 and is rounded down to 99; the last byte brings it to 100.
        EXPECT_EQ(sig->progressOf(incoming[3].uuid), (std::vector<int>{99, 100}));
    }
}

TEST_F(LegacyTransferTest, ANameThatExistsIsStoredUnderANumberedVariant) {
    ASSERT_TRUE(writeFile(recv + "/a.txt", "old"));
    roundTrip({memoryEntry("a.txt", "new content")});
    EXPECT_EQ(readFile(recv + "/a.txt"), "old");
    EXPECT_EQ(readFile(recv + "/a(1).txt"), "new content");
    const auto incoming = sig->cardsOf(true);
    ASSERT_EQ(incoming.size(), 1u);
    // The number goes in front of the extension. The card must name the path really used, as the
    // offered name would lead to the older file.
    const RecordingWindow::Finish f = sig->finishOf(incoming[0]);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.path, recv + "/a(1).txt");
}

// An offer from an address with as many offers being read as it may, or one whose entries would
// hold more than the offers' budget has left, is answered with a refusal and leaves no card;
// what it took goes back.
TEST_F(LegacyTransferTest, OffersBeyondTheBudgetOrTheirAddresssPlacesAreRefused) {
    const QByteArray accept = record(CMD_FILE_ACCEPT, 0, {});
    const QByteArray refuse = record(CMD_FILE_REFUSE, 0, {});
    const std::vector<Step> offered = {
        put(offerRecord(1, false)), put(record(CMD_FILE_OFFER, 1, entryData(2, "ok.txt", 3003)))};
    OfferBudget& budget = OfferBudget::global();
    // The budget is shared by the whole program, so the starting level is remembered and compared
    // at the end of each case instead of assuming zero.
    const qint64 before = budget.inUse();
    // The first number fills places of the sender's own address, the second uses up bytes on
    // behalf of another address. With one other offer there is still a place; with
    // defaultPerAddress offers there is none. In the last case 64 bytes are left, too few for the
    // single entry offered.
    const struct Case {
        const char* what;
        int othersFromHere;
        qint64 takenElsewhere;
        bool refused;
    } cases[] = {
        {"one other offer of the address", 1, 0, false},
        {"as many as the address may have", OfferBudget::defaultPerAddress, 0, true},
        {"a budget taken by another address", 0, OfferBudget::defaultBytes - 64, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sig->clear();
        ASSERT_TRUE(folders.clear());
        std::vector<OfferBudget::Claim> held;
        for (int i = 0; i < c.othersFromHere; ++i) {
            std::optional<OfferBudget::Claim> other = budget.open("127.0.0.1");
            ASSERT_TRUE(other);
            held.push_back(std::move(*other));
        }
        // This claim is opened for a different address so that it uses bytes without taking one of
        // the places of 127.0.0.1. In the first two cases it takes 0 bytes.
        std::optional<OfferBudget::Claim> elsewhere = budget.open("10.9.9.9");
        ASSERT_TRUE(elsewhere && elsewhere->take(c.takenElsewhere));
        std::vector<Step> script = offered;
        // The receiver may already have given up when the second record is written, so both
        // records go out through tryPut and not put.
        if (c.refused) {
            // Refused at its first record, or at the entry that does not fit.
            script = {tryPut(offered[0].bytes), tryPut(offered[1].bytes), want(refuse), eof()};
        } else {
            script.insert(script.end(),
                          {want(accept), put(chunkRecord(CHUNK_DATA, "ok")), wantByte(ACK_CONTINUE),
                           put(chunkRecord(CHUNK_END_OK, {})), wantByte(FILE_DONE), eof()});
        }
        EXPECT_EQ(againstScript(script, [this](Loopback& link) { receiveOffer(*link.near, true); }),
                  "");
        // A refused offer gives an empty list, not a failed entry: the refusal comes before any
        // card is made.
        EXPECT_EQ(sig->okOf(true), c.refused ? std::vector<bool>{} : std::vector<bool>{true});
        // Both kinds of claim have to be given back before the level is read, or the bytes taken
        // for the other address would still be counted.
        held.clear();
        elsewhere.reset();
        EXPECT_EQ(budget.inUse(), before);
    }
}

TEST_F(LegacyTransferTest, RefusalWritesNothingAndFailsEveryEntryOnBothSides) {
    writeSource("d/x.bin", randomBytes(10, 7));
    // One entry from memory and one folder are offered, to show that a single refusal ends both
    // kinds.
    roundTrip({memoryEntry("m.bin", "abc"), folderEntry(src + "/d")}, false);
    EXPECT_TRUE(filesUnder(outer).isEmpty());
    const auto incoming = sig->cardsOf(true);
    ASSERT_EQ(incoming.size(), 2u);
    EXPECT_EQ(sig->okOf(true), (std::vector<bool>{false, false}));
    EXPECT_EQ(sig->okOf(false), (std::vector<bool>{false, false}));
    // The reasons differ by side: the receiving card says that this side refused, the sending card
    // that the other one did. The empty path shows that no target name was settled on.
    for (const RecordingWindow::Card& c : incoming) {
        EXPECT_EQ(sig->finishOf(c).path, "");
        EXPECT_EQ(sig->finishOf(c).reason, "已拒绝");
    }
    for (const RecordingWindow::Card& c : sig->cardsOf(false))
        EXPECT_EQ(sig->finishOf(c).reason, "对方已拒绝");
    EXPECT_EQ(sig->progressCount(), 0u);
}

// The real sender against the real receiver, one case per way an entry ends unsuccessfully:
// each side's card says what happened, and on which side.
TEST_F(LegacyTransferTest, EachEndOfATransferTellsBothCardsWhy) {
    // The cancel cases act on the first progress report, so the file has to be large enough for
    // that report to come before its end.
    const QString big = writeSource("big.bin", randomBytes(8 * MiB, 15));
    ShortSource shortSource;
    const auto cancelAtFirstProgress = [this](bool incoming) {
        // done is part of the stored function, so each case that arranges a cancel begins with a
        // fresh false. Progress of both sides arrives here, and the test on incoming picks the
        // side whose user is to cancel.
        sig->onProgress = [incoming, done = false](const RecordingWindow::Card& c, int) mutable {
            if (c.incoming == incoming && !done) {
                done = true;
                c.entry->cancelFileTransfer();
            }
        };
    };
    // The receiver sees the same failed end whether the sender's user cancelled or the source
    // could not be read, so its card gives the same reason in the last three cases. Only the
    // sender's own card tells them apart.
    const struct {
        const char* what;
        std::function<LFile*()> entry;
        std::function<void()> arrange;
        const char *receiver, *sender;
    } cases[] = {
        {"the receiver's user cancels", [&] { return fileEntry(big); },
         [&] { cancelAtFirstProgress(true); }, "已取消", "对方已停止接收"},
        {"the sender's user cancels", [&] { return fileEntry(big); },
         [&] { cancelAtFirstProgress(false); }, "对方已停止发送", "已取消"},
        {"the source ends early",
         [&] {
             auto* e = new LFile;
             e->setFileName("up.bin");
             e->setType(LFile::IO_INTER);
             e->setIoInter(&shortSource);
             e->setFileSize(100);
             return e;
         },
         [] {}, "对方已停止发送", "无法读取文件"},
        {"the source is gone", [&] { return fileEntry(src + "/missing.bin"); }, [] {},
         "对方已停止发送", "无法读取文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sig->clear();
        sig->onProgress = nullptr;
        c.arrange();
        LFile* e = c.entry();
        // Only the missing file has size 0 here. With a size set it is offered like a normal file,
        // and the failure comes when its content is needed.
        if (e->getFileSize() == 0)
            e->setFileSize(10); // announced, never there
        roundTrip({e});
        // The function set for this case is removed so that it cannot cancel an entry of the next
        // one.
        sig->onProgress = nullptr;
        QCoreApplication::sendPostedEvents();
        const auto in = sig->cardsOf(true), out = sig->cardsOf(false);
        ASSERT_EQ(in.size(), 1u);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(sig->finishOf(in[0]).reason, QString::fromUtf8(c.receiver));
        EXPECT_EQ(sig->finishOf(out[0]).reason, QString::fromUtf8(c.sender));
        EXPECT_TRUE(filesUnder(recv).isEmpty()) << "a failed entry left a file";
    }
}

// Accepted unasked or not, an offer that would leave less than the reserve free is refused
// before a byte of it comes: the sender reads the refusal and nothing else, nothing is stored,
// and every card says why.
TEST_F(LegacyTransferTest, AnOfferBeyondTheReserveIsRefusedBeforeAByte) {
    const ConfigGuard keep;
    config.diskReserveMb = 2147483647; // 2 PiB: more than any test machine has free
    // The second entry is a folder with one file. Both entry records are sent before the refusal
    // is expected, since the space needed depends on the whole offer.
    const std::vector<Step> script = {
        put(offerRecord(2, false)), put(record(CMD_FILE_OFFER, 2, entryData(3, "a.txt", 3003))),
        put(record(CMD_FILE_OFFER, 2, entryData(1, "d", 3004) + be32(1))),
        want(record(CMD_FILE_REFUSE, 0, {})), eof()};
    // The bytes on the wire are the same in both rounds. What differs is the reason on the cards:
    // lack of disk space if the offer was accepted, the user's refusal if it was not.
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "refused by the user");
        sig->clear();
        EXPECT_EQ(againstScript(script, [&](Loopback& link) { receiveOffer(*link.near, accept); }),
                  "");
        EXPECT_TRUE(filesUnder(outer).isEmpty());
        EXPECT_EQ(sig->okOf(true), (std::vector<bool>{false, false}));
        for (const RecordingWindow::Card& c : sig->cardsOf(true))
            EXPECT_EQ(sig->finishOf(c).reason, accept ? "磁盘空间不足" : "已拒绝");
    }
}

TEST_F(LegacyTransferTest, ReceiverCancelInsideAFolderKeepsBothSidesInStep) {
    // The folder holds three files of 3 MiB, so the first ends at 33 % and the second at 66 %. A
    // cancel at 40 % thus falls inside b.bin, with a.bin already complete and c.bin not begun.
    const QByteArray a = randomBytes(3 * MiB, 11), b = randomBytes(3 * MiB, 12),
                     c = randomBytes(3 * MiB, 13), after = randomBytes(MiB + 3, 14);
    writeSource("big/a.bin", a);
    writeSource("big/b.bin", b);
    writeSource("big/c.bin", c);
    const QString afterPath = writeSource("after.bin", after);
    int cancelledAt = -1;
    sig->onProgress = [&](const RecordingWindow::Card& card, int percent) {
        // The last condition lets the cancel happen once only, and keeps cancelledAt at the first
        // percentage that reached 40.
        if (card.incoming && !card.isFile && percent >= 40 && cancelledAt < 0) {
            cancelledAt = percent;
            card.entry->setNotCancelled(false);
        }
    };
    roundTrip({folderEntry(src + "/big"), fileEntry(afterPath)});

    EXPECT_GE(cancelledAt, 40);
    // The upper limit makes sure that the cancel really came inside the second file. After 66 % it
    // would have hit the third, and the checks on b.bin below would mean nothing.
    EXPECT_LT(cancelledAt, 60);
    EXPECT_EQ(readFile(recv + "/big/a.bin"), a);
    EXPECT_FALSE(QFile::exists(recv + "/big/b.bin")); // the partial file is removed
    EXPECT_FALSE(QFile::exists(recv + "/big/c.bin"));
    // This is the proof that both sides stayed in step: had one side still expected bytes of the
    // folder, the next entry would have been misread.
    EXPECT_EQ(readFile(recv + "/after.bin"), after);
    EXPECT_EQ(sig->okOf(true), (std::vector<bool>{false, true}));
    EXPECT_EQ(sig->okOf(false), (std::vector<bool>{false, true}));
    const std::vector<int> sent = sig->progressOf(sig->cardsOf(false)[0].uuid);
    ASSERT_FALSE(sent.empty());
    // The sender has to stop with the folder unfinished and must not count the files it skipped as
    // sent.
    EXPECT_LT(sent.back(), 100);
}

// The sender's bytes, checked by a scripted receiver.
TEST_F(LegacyTransferTest, SenderWritesTheRecordsPeersExpect) {
    const QByteArray twoChunks = randomBytes(legacyMaxChunk + 5, 21);
    const QByteArray head = twoChunks.left(legacyMaxChunk), tail = twoChunks.mid(legacyMaxChunk);
    // One byte more than a chunk leaves data still to be sent when the answer to the first chunk
    // arrives, so a cancel at that point really cuts the file short.
    const QByteArray cancelled = randomBytes(legacyMaxChunk + 1, 22);
    writeSource("d/x.txt", "abc");
    writeSource("d/sub/y.txt", "defg");
    writeSource("e/a.bin", cancelled);
    writeSource("e/b.txt", "later");
    const QByteArray reply = record(CMD_FILE_ACCEPT, 0, {});
    ShortSource shortSource;
    const QString dPath = src + "/d", ePath = src + "/e";

    const struct Case {
        const char* what;
        // With scrambling the position in the file matters. It runs on from chunk to chunk, so the
        // 5-byte tail is scrambled from position legacyMaxChunk, and it begins again at 0 for each
        // file of a folder.
        bool scramble;
        // The entries are built by a function when their case runs, so the cases that have not yet
        // run hold no live entries.
        std::function<std::vector<LFile*>()> entries;
        // The steps are those of the receiver. It answers each data chunk with one byte and gives
        // FILE_DONE once per entry: the two files of a folder are followed by a single FILE_DONE,
        // after the end of the last one.
        std::vector<Step> script;
        std::vector<bool> ok;
    } cases[] = {
        {"a file in clear",
         false,
         [&] { return std::vector<LFile*>{memoryEntry("hi.txt", "hello")}; },
         {want(offerRecord(1, false)),
          want(record(CMD_FILE_OFFER, 1, entryData(5, "hi.txt", 3003))), put(reply),
          wantChunk(CHUNK_DATA, "hello"), ack(ACK_CONTINUE), wantChunk(CHUNK_END_OK, {}),
          ack(FILE_DONE), eof()},
         {true}},
        {"a scrambled file of two chunks",
         true,
         [&] { return std::vector<LFile*>{memoryEntry("big.bin", twoChunks)}; },
         {want(offerRecord(1, true)),
          want(record(CMD_FILE_OFFER, 1, entryData(twoChunks.size(), "big.bin", 3003))), put(reply),
          wantChunk(CHUNK_DATA, scrambled(head, 0)), ack(ACK_CONTINUE),
          wantChunk(CHUNK_DATA, scrambled(tail, legacyMaxChunk)), ack(ACK_CONTINUE),
          wantChunk(CHUNK_END_OK, {}), ack(FILE_DONE), eof()},
         {true}},
        {"a scrambled folder, each file from position 0",
         true,
         [&] { return std::vector<LFile*>{folderEntry(dPath)}; },
         {want(offerRecord(1, true)),
          want(record(CMD_FILE_OFFER, 1, entryData(7, "d", 3004) + be32(2))), put(reply),
          wantFileRecord(4, "/d/sub/y.txt"), wantChunk(CHUNK_DATA, scrambled("defg", 0)),
          ack(ACK_CONTINUE), wantChunk(CHUNK_END_OK, {}), wantFileRecord(3, "/d/x.txt"),
          wantChunk(CHUNK_DATA, scrambled("abc", 0)), ack(ACK_CONTINUE),
          wantChunk(CHUNK_END_OK, {}), ack(FILE_DONE), eof()},
         {true}},
        {"a cancel inside a folder leaves the folder",
         false,
         [&] {
             // Once the first file is cancelled the sender writes its failed end and no record for
             // b.txt, although the offer announced two files. It then waits for the folder's
             // FILE_DONE and goes on to n.txt.
             return std::vector<LFile*>{folderEntry(ePath), memoryEntry("n.txt", "n")};
         },
         {want(offerRecord(2, false)),
          want(record(CMD_FILE_OFFER, 2, entryData(cancelled.size() + 5, "e", 3004) + be32(2))),
          want(record(CMD_FILE_OFFER, 2, entryData(1, "n.txt", 3003))), put(reply),
          wantFileRecord(cancelled.size(), "/e/a.bin"),
          wantChunk(CHUNK_DATA, cancelled.left(legacyMaxChunk)), ack(ACK_CANCEL),
          wantChunk(CHUNK_END_FAIL, {}), ack(FILE_DONE), wantChunk(CHUNK_DATA, "n"),
          ack(ACK_CONTINUE), wantChunk(CHUNK_END_OK, {}), ack(FILE_DONE), eof()},
         {false, true}},
        {"a missing source ends as failed at once",
         false,
         [&] {
             // The offer still carries the size of 10, but after the acceptance the first chunk
             // record is already the failed end. The entry behind it is sent as usual.
             LFile* missing = fileEntry(src + "/missing.bin");
             missing->setFileSize(10);
             return std::vector<LFile*>{missing, memoryEntry("n.txt", "x")};
         },
         {want(offerRecord(2, false)),
          want(record(CMD_FILE_OFFER, 2, entryData(10, "missing.bin", 3003))),
          want(record(CMD_FILE_OFFER, 2, entryData(1, "n.txt", 3003))), put(reply),
          wantChunk(CHUNK_END_FAIL, {}), ack(FILE_DONE), wantChunk(CHUNK_DATA, "x"),
          ack(ACK_CONTINUE), wantChunk(CHUNK_END_OK, {}), ack(FILE_DONE), eof()},
         {false, true}},
        {"a source that ends early",
         false,
         [&] {
             // The 40 bytes that exist are sent and acknowledged before the failed end. The
             // receiver thus learns from the end record, not from the count, that the rest will
             // not come.
             auto* e = new LFile;
             e->setFileName("up.bin");
             e->setType(LFile::IO_INTER);
             e->setIoInter(&shortSource);
             e->setFileSize(100);
             return std::vector<LFile*>{e};
         },
         {want(offerRecord(1, false)),
          want(record(CMD_FILE_OFFER, 1, entryData(100, "up.bin", 3003))), put(reply),
          wantChunk(CHUNK_DATA, QByteArray(40, 'q')), ack(ACK_CONTINUE),
          wantChunk(CHUNK_END_FAIL, {}), ack(FILE_DONE), eof()},
         {false}},
        {"an unknown source kind",
         false,
         [&] {
             // The type is changed after the entry was built, so it is announced normally. The
             // sender then finds no way to read it and ends it as failed without a data chunk.
             LFile* e = memoryEntry("k.bin", "k");
             e->setType(LFile::TYPE(3));
             return std::vector<LFile*>{e};
         },
         {want(offerRecord(1, false)), want(record(CMD_FILE_OFFER, 1, entryData(1, "k.bin", 3003))),
          put(reply), wantChunk(CHUNK_END_FAIL, {}), ack(FILE_DONE), eof()},
         {false}},
        {"a refusal: nothing after the answer",
         false,
         [&] {
             // After a refusal the sender neither writes end records nor waits for a FILE_DONE,
             // but both cards must still end as failed.
             return std::vector<LFile*>{memoryEntry("a", "1"), memoryEntry("b", "2")};
         },
         {want(offerRecord(2, false)), want(record(CMD_FILE_OFFER, 2, entryData(1, "a", 3003))),
          want(record(CMD_FILE_OFFER, 2, entryData(1, "b", 3003))),
          put(record(CMD_FILE_REFUSE, 0, {})), eof()},
         {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sig->clear();
        config.enc_data = c.scramble;
        const std::vector<LFile*> entries = c.entries();
        EXPECT_EQ(againstScript(c.script,
                                [&](Loopback& link) {
                                    legacySend({*sig, config}, peer, adapter, *link.near, entries,
                                               int(entries.size()));
                                }),
                  "");
        EXPECT_EQ(sig->okOf(false), c.ok);
        for (const RecordingWindow::Card& card : sig->cardsOf(false))
            EXPECT_EQ(card.title, "Phone <- Desk");
    }
}

// Hostile or broken senders, played against the real receiver.
TEST_F(LegacyTransferTest, HostileSendersWriteNothingOutsideTheReceiveFolder) {
    const QByteArray accept = record(CMD_FILE_ACCEPT, 0, {});
    const QByteArray refuse = record(CMD_FILE_REFUSE, 0, {});
    const auto offer = [&](int n) { return put(offerRecord(n, false)); };
    const auto entry = [](int n, long long size, const QByteArray& name, int type = 3003,
                          const QByteArray& extra = {}) {
        return put(record(CMD_FILE_OFFER, n, entryData(size, name, type) + extra));
    };
    const auto chunk = [](int command, const QByteArray& payload) {
        return put(chunkRecord(command, payload));
    };
    // A bad entry of five bytes followed by a good one: the bad one is cancelled at its first
    // chunk, so the sender ends it as failed, and the good one still arrives.
    const auto badThenGood = [&](const QByteArray& name) {
        // A bad name does not spoil the offer: the receiver accepts it, answers the first chunk
        // with a cancel and confirms the entry with FILE_DONE like any other. Only then does the
        // next entry begin, which is why ok.txt can still be stored.
        return std::vector<Step>{offer(2),
                                 entry(2, 5, name),
                                 entry(2, 2, "ok.txt"),
                                 want(accept),
                                 chunk(CHUNK_DATA, "12345"),
                                 wantByte(ACK_CANCEL),
                                 chunk(CHUNK_END_FAIL, {}),
                                 wantByte(FILE_DONE),
                                 chunk(CHUNK_DATA, "ok"),
                                 wantByte(ACK_CONTINUE),
                                 chunk(CHUNK_END_OK, {}),
                                 wantByte(FILE_DONE),
                                 eof()};
    };
    // Shifting the command by 24 bits puts it into the first byte written, which gives the layout
    // of chunkRecord() with a length of our choice. No payload follows, so the receiver has to
    // close on the header alone and must not wait for the bytes promised.
    const QByteArray hugeHeader = be32(CHUNK_DATA << 24) + be32(0) + be32(0x7fffffff);
    // A negative length would pass a check that looks only for values above the maximum, so it
    // gets its own case.
    const QByteArray negativeHeader = be32(CHUNK_DATA << 24) + be32(0) + be32(-5);
    const QByteArray fileRecord = be32(0) + be32(0);

    // An empty ok list means that the offer was dropped before any card was made, while a single
    // false means that it was accepted and then failed. The longest name allowed, 4096 bytes,
    // shows the difference: it is read and only its entry fails, but with 4097 bytes the
    // connection ends without an answer.
    const struct Case {
        const char* what;
        std::vector<Step> script;
        // The comparison is exact, so a file missing from this list fails the case just like an
        // unexpected one.
        QStringList allowed; // files that may exist below `outer` afterwards
        std::vector<bool> ok;
    } cases[] = {
        {"a name that climbs out", badThenGood("../x"), {"recv/ok.txt"}, {false, true}},
        {"a name that climbs out later", badThenGood("a/../../y"), {"recv/ok.txt"}, {false, true}},
        {"an absolute name",
         badThenGood((outer + "/abs.txt").toUtf8()),
         {"recv/ok.txt"},
         {false, true}},
        {"a folder path that climbs out",
         {offer(1), entry(1, 5, "d", 3004, be32(2)), want(accept),
          put(fileRecord + be32(8 + 4 + 11) + be64(2) + str("/d/fine.txt")),
          chunk(CHUNK_DATA, "ok"), wantByte(ACK_CONTINUE), chunk(CHUNK_END_OK, {}),
          put(fileRecord + be32(8 + 4 + 10) + be64(3) + str("/d/../../z")),
          chunk(CHUNK_DATA, "zzz"), wantByte(ACK_CANCEL), chunk(CHUNK_END_FAIL, {}),
          wantByte(FILE_DONE), eof()},
         {"recv/d/fine.txt"},
         {false}},
        {"an offer of more entries than may be held",
         {offer(legacyMaxOfferEntries + 1), want(refuse), eof()},
         {},
         {}},
        {"a name of 4096 bytes",
         badThenGood(QByteArray(4096, 'n')),
         {"recv/ok.txt"},
         {false, true}},
        {"a name of 4097 bytes", {offer(1), entry(1, 5, QByteArray(4097, 'n')), eof()}, {}, {}},
        {"an entry record longer than one with the longest names",
         {offer(1), entry(1, 5, "a.txt", 3003, QByteArray(LegacyWire::maxEntryRecordLength, 0)),
          eof()},
         {},
         {}},
        {"an entry record of 0x7fffffff bytes",
         {offer(1), put(be32(CMD_FILE_OFFER) + be32(1) + be32(0x7fffffff) + be64(5)), eof()},
         {},
         {}},
        {"a chunk of 0x7fffffff bytes",
         {offer(1), entry(1, 5, "big.bin"), want(accept), put(hugeHeader), eof()},
         {},
         {false}},
        {"a chunk of negative length",
         {offer(1), entry(1, 5, "neg.bin"), want(accept), put(negativeHeader), eof()},
         {},
         {false}},
        {"a folder file record of 0x7fffffff bytes",
         {offer(1), entry(1, 5, "d", 3004, be32(1)), want(accept),
          put(fileRecord + be32(0x7fffffff)), eof()},
         {},
         {false}},
        {"a connection cut in the middle of a chunk",
         {offer(1), entry(1, 1000, "cut.bin"), want(accept),
          put(chunkRecord(CHUNK_DATA, QByteArray(1000, 'c')).left(12 + 500))},
         {},
         {false}},
    };
    const QString elsewhere = folders.beside("home");
    // These cases stand apart because each needs a link inside the receive folder, made after that
    // folder has been cleared. Their names hold no ".." and look harmless as text; only the file
    // system shows that they lead elsewhere.
    const struct Case linked[] = {
        {"a file through a link in the receive folder",
         badThenGood("link/a.txt"),
         {"recv/ok.txt"},
         {false, true}},
        {"a folder whose name is a link in the receive folder",
         {offer(1), entry(1, 2, "link", 3004, be32(1)), want(accept),
          put(fileRecord + be32(8 + 4 + 11) + be64(2) + str("/link/b.txt")),
          chunk(CHUNK_DATA, "ok"), wantByte(ACK_CANCEL), chunk(CHUNK_END_FAIL, {}),
          wantByte(FILE_DONE), eof()},
         {},
         {false}},
    };
    for (const Case& c : linked) {
        SCOPED_TRACE(c.what);
        sig->clear();
        ASSERT_TRUE(folders.clear());
        // The target of the link is emptied and made again for each case, so that a file found
        // there can only come from the case just run.
        ASSERT_TRUE(QDir(elsewhere).removeRecursively() && QDir().mkpath(elsewhere));
        ASSERT_TRUE(QFile::link(elsewhere, recv + "/link"));
        EXPECT_EQ(
            againstScript(c.script, [this](Loopback& link) { receiveOffer(*link.near, true); }),
            "");
        EXPECT_EQ(filesUnder(outer), c.allowed);
        EXPECT_EQ(filesUnder(elsewhere), QStringList());
        EXPECT_EQ(sig->okOf(true), c.ok);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sig->clear();
        ASSERT_TRUE(folders.clear());
        EXPECT_EQ(
            againstScript(c.script, [this](Loopback& link) { receiveOffer(*link.near, true); }),
            "");
        EXPECT_EQ(filesUnder(outer), c.allowed);
        EXPECT_EQ(sig->okOf(true), c.ok);
        // The content is the same for all allowed files, because every entry that is meant to
        // succeed in these scripts carries "ok".
        for (const QString& f : c.allowed)
            EXPECT_EQ(readFile(outer + "/" + f), "ok");
    }
}

// Names whose bytes the system would read as another name than the checked text (a NUL, a
// surrogate's bytes, bytes that are no UTF-8, dots in other forms), as a file and as a folder's
// file: each entry fails, its bytes are drained so the next entry arrives, and nothing changes
// outside the receive folder.
TEST_F(LegacyTransferTest, NamesTheSystemWouldReadOtherwiseWriteNothingOutside) {
    const QByteArray accept = record(CMD_FILE_ACCEPT, 0, {});
    const QByteArray fileRecord = be32(0) + be32(0);
    const auto folderFile = [&](long long size, const QByteArray& path) {
        return put(fileRecord + be32(8 + 4 + path.size()) + be64(size) + str(path));
    };
    // This covers one chunk, its answer and the end record, but not FILE_DONE. That byte comes
    // once per entry, so for a folder it has to follow the last file and cannot be part of this
    // helper.
    const auto sendChunk = [](const QByteArray& payload, bool kept) {
        return std::vector<Step>{put(chunkRecord(CHUNK_DATA, payload)),
                                 wantByte(kept ? ACK_CONTINUE : ACK_CANCEL),
                                 put(chunkRecord(kept ? CHUNK_END_OK : CHUNK_END_FAIL, {}))};
    };
    // Files in a folder lie one level deeper and take their names from the second list. Both lists
    // are read with the same index, so they must agree in order and length.
    const std::vector<hostile::Name> names = hostile::names(2), deeper = hostile::names(3);
    for (size_t i = 0; i < names.size(); ++i) {
        for (bool inFolder : {false, true}) {
            SCOPED_TRACE(std::string(names[i].what) + (inFolder ? " in a folder" : ""));
            sig->clear();
            ASSERT_TRUE(folders.clear());
            // The state outside is recorded after the clearing and before the transfer, so that
            // any difference afterwards belongs to this one name.
            const QStringList before = folders.outsideRecv();
            std::vector<Step> script;
            // In the folder the good file comes first and the bad one last, 2 + 3 = 5 bytes in
            // total. Without a folder the bad entry comes first, so that the good one behind it
            // shows whether the bytes were drained.
            if (inFolder) {
                script = {put(offerRecord(1, false)),
                          put(record(CMD_FILE_OFFER, 1, entryData(5, "d", 3004) + be32(2))),
                          want(accept), folderFile(2, "/d/fine.txt")};
                for (const Step& s : sendChunk("ok", true))
                    script.push_back(s);
                script.push_back(folderFile(3, "/d/" + deeper[i].raw));
                for (const Step& s : sendChunk("abc", false)) // the sender leaves the folder
                    script.push_back(s);
            } else {
                script = {put(offerRecord(2, false)),
                          put(record(CMD_FILE_OFFER, 2, entryData(3, names[i].raw, 3003))),
                          put(record(CMD_FILE_OFFER, 2, entryData(2, "ok.txt", 3003))),
                          want(accept)};
                for (const Step& s : sendChunk("abc", false))
                    script.push_back(s);
                // The cancelled entry is confirmed as well. The last FILE_DONE, for ok.txt or for
                // the folder, is added below for both forms.
                script.push_back(wantByte(FILE_DONE));
                for (const Step& s : sendChunk("ok", true))
                    script.push_back(s);
            }
            script.push_back(wantByte(FILE_DONE));
            script.push_back(eof());
            EXPECT_EQ(
                againstScript(script, [this](Loopback& link) { receiveOffer(*link.near, true); }),
                "");
            EXPECT_EQ(folders.outsideRecv(), before);
            EXPECT_EQ(filesUnder(recv),
                      QStringList{inFolder ? QString("d/fine.txt") : QString("ok.txt")});
            const std::vector<bool> ok =
                inFolder ? std::vector<bool>{false} : std::vector<bool>{false, true};
            EXPECT_EQ(sig->okOf(true), ok);
        }
    }
}

// Counts beyond 32 bits: a chunk that crosses 50 % of an 8 GiB entry starting just below 4 GiB.
TEST_F(LegacyTransferTest, ProgressIsCountedInSixtyFourBits) {
    const QByteArray data = randomBytes(MiB, 31);
    // The start is 4294967295 of 8589934592 bytes, which rounds down to 49 %. One MiB more gives
    // 4296015871, just over 50 %. In 32 bits that sum would wrap to 1048575 and the percentage
    // would be 0.
    const long long start = (1LL << 32) - 1, total = 1LL << 33;
    std::vector<signed char> buffer(legacyBufferSize);

    LFile sending;
    sending.setByteArray(data);
    sending.setFileSize(data.size());
    sending.setUuid("send");
    long long sent = 0;
    // There is no FILE_DONE in either script: baseSend() and baseRecv() handle the chunks of one
    // file, and the confirmation of an entry lies outside them.
    EXPECT_EQ(
        againstScript({wantChunk(CHUNK_DATA, data), ack(ACK_CONTINUE), wantChunk(CHUNK_END_OK, {})},
                      [&](Loopback& link) {
                          MTCPClient view(link.near->getFd());
                          DataEnc enc(buffer.data(), legacyBufferSize);
                          sent = baseSend(*sig, &sending, &sending, start, total, enc, view);
                      }),
        "");
    // The result counts the bytes of this file alone. The start value only enters the percentage.
    EXPECT_EQ(sent, data.size());
    EXPECT_EQ(sig->progressOf("send"), std::vector<int>{50});

    LFile receiving;
    // baseRecv() is not given a total, so the size of the entry has to be the full 8 GiB here,
    // whereas baseSend() above received it as an argument.
    receiving.setFileSize(total);
    receiving.setUuid("recv");
    const QString target = recv + "/part.bin";
    long long got = 0;
    EXPECT_EQ(againstScript({put(chunkRecord(CHUNK_DATA, data)), wantByte(ACK_CONTINUE),
                             put(chunkRecord(CHUNK_END_OK, {}))},
                            [&](Loopback& link) {
                                MTCPClient view(link.near->getFd());
                                DataDec dec(buffer.data(), legacyBufferSize);
                                IOUtils out(target, QIODevice::WriteOnly);
                                got = baseRecv(*sig, &receiving, out, dec, start, view);
                            }),
              "");
    EXPECT_EQ(got, data.size());
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(sig->progressOf("recv"), std::vector<int>{50});
}

TEST(LegacyWire, ParsesEntryRecords) {
    // What follows the common part depends on the type. For 3001 and 3002 an 8-byte media id may
    // follow, and -1 stands for none. For 3004 the number of files must be there and must not be
    // negative. In the rows marked invalid the remaining numbers are not compared.
    const struct Case {
        const char* what;
        QByteArray data;
        bool valid;
        long long size, mediaId;
        int type, subFiles;
    } cases[] = {
        {"file", be64(5) + str("a.txt") + be32(3003) + str(""), true, 5, -1, 3003, 0},
        {"media with id", be64(9) + str("p.jpg") + be32(3001) + str("") + be64(77), true, 9, 77,
         3001, 0},
        {"media without id", be64(9) + str("p.jpg") + be32(3002) + str(""), true, 9, -1, 3002, 0},
        {"folder", be64(12) + str("d") + be32(3004) + str("") + be32(3), true, 12, -1, 3004, 3},
        {"folder without count", be64(12) + str("d") + be32(3004) + str(""), false, 0, 0, 0, 0},
        {"no type", be64(5) + str("a"), false, 0, 0, 0, 0},
        {"negative size", be64(-1) + str("a") + be32(3003) + str(""), false, 0, 0, 0, 0},
        {"negative count", be64(1) + str("d") + be32(3004) + str("") + be32(-2), false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes = record(CMD_FILE_OFFER, 1, c.data);
        DataDec dec(reinterpret_cast<signed char*>(bytes.data()), int(bytes.size()));
        // The length passed is that of the data alone, without the record header that the decoder
        // also covers.
        const std::unique_ptr<LFile> e = LegacyWire::parseEntryRecord(dec, int(c.data.size()));
        ASSERT_EQ(e != nullptr, c.valid);
        if (!e)
            continue;
        EXPECT_EQ(e->getFileSize(), c.size);
        EXPECT_EQ(e->getMediaId(), c.mediaId);
        EXPECT_EQ(e->getFileType(), c.type);
        EXPECT_EQ(e->isDirectory(), c.type == 3004);
        EXPECT_EQ(e->getSubFileCount(), c.subFiles);
    }
}

TEST(LegacyWire, PathRules) {
    // The result begins with a slash and the folder's own name, the form that a folder's file
    // records carry. Only the parent is cut off, once and from the front: for "/w/a" that is "/w",
    // so "/w/a/w/a/b" becomes "/a/w/a/b". A slash at the end of the folder changes nothing, and
    // for a folder directly below the root there is nothing to cut.
    const struct Rel {
        const char *folder, *file, *want;
    } relatives[] = {
        {"/w/photos", "/w/photos/2024/a.jpg", "/photos/2024/a.jpg"},
        {"/w/photos/", "/w/photos/a.jpg", "/photos/a.jpg"},
        {"/photos", "/photos/a.jpg", "/photos/a.jpg"},
        {"/w/a", "/w/a/w/a/b", "/a/w/a/b"}, // the parent's text again below it stays
    };
    for (const Rel& r : relatives)
        EXPECT_EQ(LegacyWire::relativePathInFolder(r.folder, r.file), r.want) << r.file;
}

TEST(LegacyWire, PhotoNames) {
    // Only the text after the last dot counts, and its case matters: "a.JPG" and "a.jpg.txt" are
    // no photos. The dot itself is required, but nothing has to stand before it, so ".png" passes
    // and "jpg" does not.
    const std::pair<const char*, bool> cases[] = {
        {"a.jpg", true},  {"a.jpeg", true}, {"a.png", true}, {"a.bmp", true},      {".png", true},
        {"a.JPG", false}, {"a.gif", false}, {"jpg", false},  {"a.jpg.txt", false}, {"a.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utils::isPhoto(c.first), c.second) << c.first;
}

} // namespace
