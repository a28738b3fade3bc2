// The stream receiver against senders scripted here byte by byte: well-behaved ones, ones that
// send names that point elsewhere, ones that break the chunk framing or the connection, and a
// disk that fills up, handed in through the receiver's sink.
#include "transfer/stream/StreamReceiver.h"

#include "base/Config.h"
#include "device/Device.h"
#include "net/ConnectionRegistry.h"
#include "support/ConfigGuard.h"
#include "support/FailingSink.h"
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
#include "transfer/stream/CustomDataStream.h"
#include "transfer/stream/IOUtils.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/OfferBudget.h"
#include "transfer/stream/StreamProtocol.h"
#include "transfer/stream/StreamSender.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <atomic>

#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <sys/socket.h>

using namespace script;
using namespace std::chrono_literals;
using namespace wire;
using StreamProtocol::MAX_ANNOUNCED_FILES;

namespace {

constexpr int cmdTransfer = 1101, cmdAccepted = 1102, cmdRefused = 1103;
constexpr int maxChunk = 1048576;

// One announced entry: a file, or a folder with its files.
struct Entry {
    QString name;
    QByteArray data;             // a file's content
    int chunk;                   // the largest chunk its sender sends
    std::vector<Entry> children; // a folder's files, in sending order
    bool folder = false;
    long long length() const {
        long long n = data.size();
        for (const Entry& c : children)
            n += c.length();
        return n;
    }
};
Entry file(const QString& name, const QByteArray& data, int chunk = maxChunk) {
    return {name, data, chunk, {}, false};
}
Entry folder(const QString& name, std::vector<Entry> children) {
    return {name, {}, maxChunk, std::move(children), true};
}

QJsonObject announce(const Entry& e, int index) {
    QJsonObject o{{"fileId", QString("%1").arg(index, 32, 10, QChar('0'))},
                  {"toUser", "Desk"},
                  {"fileType", e.folder ? 6 : 5},
                  {"name", e.name},
                  {"length", e.length()}};
    if (e.folder) {
        QJsonArray children;
        for (const Entry& c : e.children)
            children.append(QJsonObject{{"name", c.name}, {"length", c.length()}, {"fileType", 5}});
        o.insert("children", children);
    }
    return o;
}

// What a sender writes after the greeting: the transfer command and its header.
QByteArray transferCommand(const std::vector<Entry>& entries, bool scrambled = false) {
    QJsonArray files;
    for (size_t i = 0; i < entries.size(); ++i)
        files.append(announce(entries[i], int(i)));
    const QByteArray header = QJsonDocument(QJsonObject{{"files", files}}).toJson();
    return be32(cmdTransfer) + QByteArray(1, scrambled ? 1 : 0) + str(header);
}

QByteArray chunk(const QByteArray& bytes) {
    return be32(bytes.size()) + bytes;
}

// The data of one file as a sender puts it out: chunks of its size, scrambled by their position
// in the file when asked; nothing for an empty file.
QByteArray fileData(const Entry& e, bool scramble) {
    QByteArray out;
    for (qsizetype at = 0; at < e.data.size(); at += e.chunk) {
        const QByteArray part = e.data.mid(at, e.chunk);
        out += chunk(scramble ? scrambled(part, at) : part);
    }
    return out;
}

// The data of every entry, a folder's files one after another.
QByteArray allData(const std::vector<Entry>& entries, bool scramble = false) {
    QByteArray out;
    for (const Entry& e : entries) {
        out += fileData(e, scramble);
        out += allData(e.children, scramble);
    }
    return out;
}

// What the receiver writes on the cancel channel when it stops the entry announced at `index`.
QByteArray cancelOf(int index) {
    return str(QString("%1").arg(index, 32, 10, QChar('0')).toUtf8());
}

// The entries a receiver stops itself: those it cannot store, which end as failed.
std::vector<int> cancelsOf(const std::vector<bool>& ok) {
    std::vector<int> out;
    for (size_t i = 0; i < ok.size(); ++i)
        if (!ok[i])
            out.push_back(int(i));
    return out;
}

// A whole conversation from the transfer command on, with the receiver's answer in its place and,
// after the data, the cancels of the entries it could not store, in their order.
std::vector<Step> wholeTransfer(const std::vector<Entry>& entries, bool scramble = false,
                                const std::vector<int>& cancelled = {}) {
    std::vector<Step> steps = {put(transferCommand(entries, scramble)), want(be32(cmdAccepted)),
                               put(allData(entries, scramble))};
    for (int index : cancelled)
        steps.push_back(want(cancelOf(index)));
    steps.push_back(eof());
    return steps;
}

class StreamReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folders.isValid());
        savedAccept = config.accept_recv_files;
        config.accept_recv_files = true;
        peer.setDevName("Phone");
        peer.setDevIp("127.0.0.1");
        peer.setDataVersion(4);
    }
    void TearDown() override {
        QCoreApplication::sendPostedEvents(); // the entries' queued release
        config.accept_recv_files = savedAccept;
    }
    // Starts every case of a table from an empty receive folder and a window that saw nothing.
    void freshStart() {
        window.clear();
        ASSERT_TRUE(folders.clear());
    }

    // The receiver takes over the near end of a connection, just after the greeting, while a
    // sender plays `steps` on the far end; what the sender found wrong, or an empty text.
    // Whatever the ending, no received file is ever created under its final name.
    std::string receive(const std::vector<Step>& steps) {
        FolderWatch watch(recv);
        EXPECT_TRUE(watch.ok());
        std::string wrong =
            againstScript(steps, [&](Loopback& link) { server.serve(peer, std::move(link.near)); });
        EXPECT_EQ(watch.madeInPlace(), QStringList()) << "written under their final names";
        return wrong;
    }

    // Entries for the files `names` of folder `source`, kept in `owned`.
    static std::vector<LFile*> entriesOf(const QString& source,
                                         std::initializer_list<const char*> names,
                                         std::vector<std::unique_ptr<LFile>>& owned) {
        std::vector<LFile*> entries;
        for (const char* name : names) {
            owned.push_back(std::make_unique<LFile>());
            owned.back()->setPath(source + "/" + name);
            owned.back()->setFileName(name);
            owned.back()->setFileSize(QFileInfo(source + "/" + name).size());
            entries.push_back(owned.back().get());
        }
        return entries;
    }

    // The program's own sender against this receiver over a loopback connection, until both
    // end.
    void sendOverLoopback(const std::vector<LFile*>& entries) {
        Loopback link;
        ASSERT_TRUE(link.open());
        Device self;
        self.setDevName("Desk");
        std::thread sender(
            [&] { StreamSender(window, config).send(self, peer, std::move(link.far), entries); });
        {
            const CustomDataStream greeting(link.near.get());
            EXPECT_EQ(greeting.readInt(), StreamProtocol::STREAM_MARKER);
            greeting.readString();
        }
        server.serve(peer, std::move(link.near));
        sender.join();
    }

    // `dir` holds exactly these files (paths relative to it), with this content.
    static void expectHolds(const QString& dir, const std::map<QString, QByteArray>& files) {
        QStringList names;
        for (const auto& [name, data] : files) {
            names << name;
            EXPECT_EQ(readFile(dir + "/" + name), data) << name.toStdString();
        }
        EXPECT_EQ(filesUnder(dir), names);
    }

    ReceiveSandbox folders;
    const QString &outer = folders.outer, &recv = folders.recv;
    bool savedAccept = true;
    Device peer;
    RecordingWindow window;
    StreamReceiver server{window, config};
};

// Every byte lands where its name says, in clear and scrambled, with one card per entry that
// counts up to 100 and ends well.
TEST_F(StreamReceiverTest, AWholeTransferLandsByteExact) {
    const std::vector<Entry> entries = {
        file("small.txt", "hello"),
        file("two-chunks.bin", randomBytes(maxChunk + 3, 1)),
        file("empty.txt", {}),
        // Chunks at odd places: unscrambling must follow each byte's position in its file.
        folder("tree", {file("a.bin", randomBytes(1000, 2)), file("sub/empty.txt", {}),
                        file("sub/b.bin", randomBytes(2000, 3), 333)}),
    };
    const std::map<QString, QByteArray> landed = {
        {"small.txt", entries[0].data},
        {"two-chunks.bin", entries[1].data},
        {"empty.txt", {}},
        {"tree/a.bin", entries[3].children[0].data},
        {"tree/sub/empty.txt", {}},
        {"tree/sub/b.bin", entries[3].children[2].data},
    };
    for (bool scramble : {false, true}) {
        SCOPED_TRACE(scramble ? "scrambled" : "clear");
        ASSERT_NO_FATAL_FAILURE(freshStart());
        EXPECT_EQ(receive(wholeTransfer(entries, scramble)), "");

        expectHolds(recv, landed);

        const std::vector<RecordingWindow::Card> cards = window.cardsOf(true);
        ASSERT_EQ(cards.size(), entries.size());
        EXPECT_EQ(window.okOf(true), std::vector<bool>(entries.size(), true));
        for (size_t i = 0; i < cards.size(); ++i) {
            const RecordingWindow::Card& c = cards[i];
            SCOPED_TRACE(c.name.toStdString());
            EXPECT_EQ(c.name, entries[i].name);
            EXPECT_EQ(c.size, entries[i].length());
            EXPECT_EQ(c.title, "Phone");
            EXPECT_EQ(window.finishOf(c).path, recv + "/" + entries[i].name);
            const std::vector<int> p = window.progressOf(c.uuid);
            EXPECT_EQ(p.empty(), c.size == 0);
            for (size_t k = 1; k < p.size(); ++k)
                EXPECT_LT(p[k - 1], p[k]);
            if (!p.empty()) {
                EXPECT_EQ(p.back(), 100);
            }
        }
        EXPECT_EQ(window.progressOf(cards[1].uuid), (std::vector<int>{99, 100}));
    }
}

// A name that would put bytes outside the receive folder (or, inside a folder, outside that
// folder) writes nothing: its data is read and dropped, its entry fails, and the rest of the
// transfer arrives as sent.
TEST_F(StreamReceiverTest, HostileNamesWriteNothingOutsideWhereTheyBelong) {
    const Entry ok = file("ok.txt", "ok");
    const struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::map<QString, QByteArray> kept; // every file below `outer` afterwards
        std::vector<bool> ok;
    } cases[] = {
        {"a name that climbs out",
         {file("../x", "abc"), ok},
         {{"recv/ok.txt", "ok"}},
         {false, true}},
        {"an absolute name", {file("/abs", "abc"), ok}, {{"recv/ok.txt", "ok"}}, {false, true}},
        // The first child makes the folders the second one climbs through.
        {"a child that climbs out of its folder",
         {folder("d", {file("a/fine.txt", "ok"), file("a/../../z", "abc")}), ok},
         {{"recv/d/a/fine.txt", "ok"}, {"recv/ok.txt", "ok"}},
         {false, true}},
        {"an empty child that climbs out",
         {folder("e", {file("fine.txt", "ok"), file("../zero", {})}), ok},
         {{"recv/e/fine.txt", "ok"}, {"recv/ok.txt", "ok"}},
         {false, true}},
        {"a folder named ..",
         {folder("..", {file("y", "abc")}), ok},
         {{"recv/ok.txt", "ok"}},
         {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(freshStart());
        EXPECT_EQ(receive(wholeTransfer(c.entries, false, {0})), "");
        expectHolds(outer, c.kept);
        EXPECT_EQ(window.okOf(true), c.ok);
        EXPECT_EQ(window.finishOf(window.cardsOf(true).at(0)).reason, "文件名无效");
    }
}

// Names that the header may carry in escapes or raw bytes and that would reach the system as
// another name (a NUL, a lone surrogate, bytes that are no UTF-8, dots in other forms): each
// entry fails, nothing changes outside the receive folder, and the stream stays in step, so the
// next entry arrives whole. The names go into the header as written, not through an encoder; a
// header that is no UTF-8 is no JSON, and nothing of it is received.
TEST_F(StreamReceiverTest, NamesTheSystemWouldReadOtherwiseFailAndTheStreamStaysInStep) {
    const Entry ok = file("ok.txt", "ok");
    const std::vector<hostile::Name> names = hostile::names(2), deeper = hostile::names(3);
    for (size_t i = 0; i < names.size(); ++i) {
        const hostile::Name& name = names[i];
        for (bool inFolder : {false, true}) {
            SCOPED_TRACE(std::string(name.what) + (inFolder ? " in a folder" : ""));
            ASSERT_NO_FATAL_FAILURE(freshStart());
            const QStringList before = folders.outsideRecv();
            const std::vector<Entry> entries = {
                inFolder ? folder("d", {file("fine.txt", "ok"), file("@child@", "abc")})
                         : file("@name@", "abc"),
                ok};
            QByteArray command = transferCommand(entries);
            command = command.replace("\"@name@\"", "\"" + name.json + "\"")
                          .replace("\"@child@\"", "\"" + deeper[i].json + "\"");
            // The header's length prefix follows the text it now holds.
            const QByteArray header = command.mid(9);
            command = command.left(5) + be32(header.size()) + header;
            const bool isJson = QString::fromUtf8(header).toUtf8() == header;
            std::vector<Step> steps = {put(command), want(be32(cmdAccepted)),
                                       put(allData(entries))};
            if (isJson) // the receiver stops the entry it may not store
                steps.push_back(want(cancelOf(0)));
            steps.push_back(eof());
            EXPECT_EQ(receive(steps), "");
            EXPECT_EQ(folders.outsideRecv(), before);
            if (!isJson) {
                EXPECT_EQ(window.okOf(true), std::vector<bool>());
                EXPECT_EQ(filesUnder(recv), QStringList());
                continue;
            }
            EXPECT_EQ(window.okOf(true), (std::vector<bool>{false, true}));
            EXPECT_EQ(readFile(recv + "/ok.txt"), "ok");
            EXPECT_EQ(filesUnder(recv),
                      inFolder ? QStringList({"d/fine.txt", "ok.txt"}) : QStringList{"ok.txt"});
        }
    }
}

// A chunk no sender may send, or a connection that ends inside a chunk: what came whole stays,
// the entry in progress and every later one end as failed (each card exactly once), and no
// half file is left looking whole.
TEST_F(StreamReceiverTest, ABrokenTransferFailsEveryUnfinishedEntryAndLeavesNoHalfFile) {
    const QByteArray whole = "hello", half = randomBytes(100, 4), never = randomBytes(10, 5);
    const std::vector<Entry> files = {file("whole", whole), file("half", half),
                                      file("never", never)};
    const std::vector<Entry> inFolder = {folder("tree", files), file("never", never)};
    const QByteArray head = chunk(whole) + chunk(half.left(40));
    const struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::vector<Step> rest; // after the receiver's answer
        std::map<QString, QByteArray> kept;
        std::vector<bool> ok;
    } cases[] = {
        // Were the length taken, these bytes would end "half" and bring "never" whole.
        {"a chunk above 1048576",
         files,
         {put(head), tryPut(chunk(randomBytes(maxChunk + 1, 6)) + chunk(never)), eof()},
         {{"whole", whole}},
         {true, false, false}},
        {"a cut in the middle of a chunk",
         files,
         {put(head + chunk(half.mid(40)).left(30))},
         {{"whole", whole}},
         {true, false, false}},
        {"a cut in the middle of a chunk inside a folder",
         inFolder,
         {put(head + chunk(half.mid(40)).left(30))},
         {{"tree/whole", whole}},
         {false, false}},
        // A sender that stops a file goes on with the next entry; the stopped one leaves nothing.
        {"a stop marker in the middle of a file",
         files,
         {put(head + be32(-2) + chunk(never)), eof()},
         {{"whole", whole}, {"never", never}},
         {true, false, true}},
        {"a stop marker in the middle of a file inside a folder",
         inFolder,
         {put(head + be32(-2) + chunk(never)), eof()},
         {{"tree/whole", whole}, {"never", never}},
         {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(freshStart());
        std::vector<Step> steps = {put(transferCommand(c.entries)), want(be32(cmdAccepted))};
        steps.insert(steps.end(), c.rest.begin(), c.rest.end());
        EXPECT_EQ(receive(steps), "");
        expectHolds(recv, c.kept);
        EXPECT_EQ(window.okOf(true), c.ok);
    }
}

// Accepted unasked or not, an offer that would leave less than the reserve free is refused
// before a byte of it comes: the sender reads the refusal and nothing else, nothing is stored,
// and every card says why.
TEST_F(StreamReceiverTest, AnOfferBeyondTheReserveIsRefusedBeforeAByte) {
    const ConfigGuard keep;
    config.diskReserveMb = 2147483647; // 2 PiB: more than any test machine has free
    const std::vector<Entry> entries = {file("a.txt", "abc"), folder("tree", {file("b", "b")})};
    EXPECT_EQ(receive({put(transferCommand(entries)), want(be32(cmdRefused)), eof()}), "");
    EXPECT_EQ(filesUnder(outer), QStringList());
    EXPECT_EQ(window.okOf(true), (std::vector<bool>{false, false}));
    for (const RecordingWindow::Card& c : window.cardsOf(true))
        EXPECT_EQ(window.finishOf(c).reason, "磁盘空间不足");
}

// A disk that fills up in the middle of a file: that file fails and is removed so that it takes
// no space and does not look whole; the rest of the transfer arrives.
TEST_F(StreamReceiverTest, AFullDiskFailsTheFileItCutAndTheRestArrives) {
    const QByteArray big = randomBytes(3000, 7), small = randomBytes(1000, 8), next = "next";
    const struct Case {
        const char* what;
        std::vector<Entry> entries;
        QString fills;    // the file, below the receive folder, whose disk fills up
        long long budget; // the bytes of it that still fit
        std::map<QString, QByteArray> kept;
        std::vector<bool> ok;
    } cases[] = {
        {"a file, full in its second chunk",
         {file("big.bin", big, 1000), file("next.txt", next)},
         "big.bin",
         1500,
         {{"next.txt", next}},
         {false, true}},
        {"a file whose last write comes short",
         {file("big.bin", big, 1000), file("next.txt", next)},
         "big.bin",
         2500,
         {{"next.txt", next}},
         {false, true}},
        {"a file inside a folder",
         {folder("tree", {file("a.bin", small), file("big.bin", big, 1000), file("c.bin", small)}),
          file("next.txt", next)},
         "tree/big.bin",
         1500,
         // The folder is stopped at the file that did not fit: what a sender still sends of
         // it before it learns so is dropped.
         {{"next.txt", next}, {"tree/a.bin", small}},
         {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(freshStart());
        const QString full = recv + "/" + c.fills + ".part"; // written as its part
        server.setSinkFactory([&](ReceiveFolder::NewFile& file) -> std::unique_ptr<IOInter> {
            auto disk =
                std::make_unique<IOUtils>(file.file.release(), file.path, QIODevice::WriteOnly);
            if (file.path == full)
                return std::make_unique<FailingSink>(std::move(disk), c.budget);
            return disk;
        });
        // The sender learns at once that the entry cannot be stored, and the card says why.
        EXPECT_EQ(receive(wholeTransfer(c.entries, false, {0})), "");
        expectHolds(recv, c.kept);
        EXPECT_EQ(window.okOf(true), c.ok);
        EXPECT_EQ(window.finishOf(window.cardsOf(true).at(0)).reason, "写入失败");
    }
}

} // namespace

namespace {

// A header of many empty entries that each fail at once, from a sender that reads none of the
// cancels: the receiver writes one per entry and must not wait for ever once nothing more goes.
// The path is kept narrow (small socket buffers), so that a few thousand cancels fill it.
TEST_F(StreamReceiverTest, ASenderThatTakesNoCancelEndsTheTransferAtTheBound) {
    constexpr int count = 5000;
    std::vector<Entry> entries(count, file("@name@", {}));
    QByteArray command = transferCommand(entries);
    command.replace("\"@name@\"", "\"..\\u0000\"");
    const QByteArray header = command.mid(9);
    command = command.left(5) + be32(header.size()) + header;
    Loopback link;
    ASSERT_TRUE(link.open());
    const int small = 4096;
    ASSERT_EQ(::setsockopt(link.near->getFd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::setsockopt(link.far->getFd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    server.setStallBound(500);
    auto receiving =
        std::async(std::launch::async, [&] { server.serve(peer, std::move(link.near)); });
    ASSERT_EQ(link.far->send(command.constData(), int(command.size()), 0), command.size());
    const bool ended = receiving.wait_for(20s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the receiver still waits on a sender that reads nothing";
    link.far->close(); // lets a receiver that still waits end
    receiving.get();
    const std::vector<bool> ok = window.okOf(true);
    EXPECT_EQ(ok.size(), size_t(count));
    EXPECT_EQ(std::count(ok.begin(), ok.end(), true), 0);
    // It stopped where the cancels stopped going, not after trying every entry.
    EXPECT_EQ(window.finishOf(window.cardsOf(true).back()).reason, "连接已断开");
    EXPECT_EQ(filesUnder(folders.outer), QStringList());
}

// A file deleted, or its folder, while its bytes come: the open file takes them into nothing,
// so the entry must not end as a success. It fails with the cause, the sender is told, and the
// next entry arrives.
TEST_F(StreamReceiverTest, AFileRemovedWhileItArrivesFails) {
    const std::vector<Entry> entries = {file("gone.bin", randomBytes(3000, 31), 1000),
                                        file("next.txt", "next")};
    for (const bool wholeFolder : {false, true}) {
        SCOPED_TRACE(wholeFolder ? "the receive folder deleted" : "the file deleted");
        ASSERT_NO_FATAL_FAILURE(freshStart());
        server.setSinkFactory([&](ReceiveFolder::NewFile& file) -> std::unique_ptr<IOInter> {
            auto disk =
                std::make_unique<IOUtils>(file.file.release(), file.path, QIODevice::WriteOnly);
            if (file.wanted.text == "gone.bin") {
                if (wholeFolder)
                    EXPECT_TRUE(QDir(recv).removeRecursively());
                else
                    EXPECT_TRUE(QFile::remove(file.path));
            }
            return disk;
        });
        EXPECT_EQ(receive(wholeTransfer(entries, false, {0})), "");
        EXPECT_EQ(window.okOf(true), (std::vector<bool>{false, true}));
        EXPECT_EQ(window.finishOf(window.cardsOf(true).at(0)).reason, "文件在接收时被移走");
        expectHolds(recv, {{"next.txt", "next"}});
    }
}

// The program's own sender against its own receiver, whose disk fills up in the second file:
// the receiver's cancel reaches the sender, which stops that file; both cards end as failed,
// each with its reason, and the file after it arrives whole on both sides.
TEST_F(StreamReceiverTest, AFullDiskEndsTheFileAsFailedOnBothSides) {
    const QString source = folders.beside("send");
    QDir().mkpath(source);
    const QByteArray first = randomBytes(3000, 21), big = randomBytes(5 * maxChunk, 22);
    ASSERT_TRUE(writeFile(source + "/first.bin", first));
    ASSERT_TRUE(writeFile(source + "/big.bin", big));
    ASSERT_TRUE(writeFile(source + "/last.txt", "last"));
    const QString full = recv + "/big.bin.part"; // written as its part
    server.setSinkFactory([&](ReceiveFolder::NewFile& file) -> std::unique_ptr<IOInter> {
        auto disk = std::make_unique<IOUtils>(file.file.release(), file.path, QIODevice::WriteOnly);
        if (file.path == full)
            return std::make_unique<FailingSink>(std::move(disk), maxChunk + 10);
        return disk;
    });
    std::vector<std::unique_ptr<LFile>> owned;
    ASSERT_NO_FATAL_FAILURE(
        sendOverLoopback(entriesOf(source, {"first.bin", "big.bin", "last.txt"}, owned)));

    EXPECT_EQ(window.okOf(true), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(window.finishOf(window.cardsOf(true)[1]).reason, "写入失败");
    // The sender's card may read as sent for a moment when all of the file was on its way
    // before the cancel came; it ends as failed all the same.
    const std::vector<RecordingWindow::Card> sent = window.cardsOf(false);
    ASSERT_EQ(sent.size(), 3u);
    std::vector<bool> last;
    for (const RecordingWindow::Card& c : sent)
        last.push_back(window.finishesOf(c.uuid).back().ok);
    EXPECT_EQ(last, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(window.finishesOf(sent[1].uuid).back().reason, "对方已停止接收");
    expectHolds(recv, {{"first.bin", first}, {"last.txt", "last"}});
}

// Either side's user cancels a file half-way (the receiver's by deleting its running card):
// its part goes, nothing ever had its final name, and the next entry arrives whole.
TEST_F(StreamReceiverTest, ACancelFromEitherSideLeavesNoPartAndNoHalfFile) {
    const QString source = folders.beside("send");
    QDir().mkpath(source);
    const QByteArray big = randomBytes(8 * maxChunk, 23);
    ASSERT_TRUE(writeFile(source + "/big.bin", big));
    ASSERT_TRUE(writeFile(source + "/last.txt", "last"));
    for (const bool here : {true, false}) {
        SCOPED_TRACE(here ? "the receiver cancels" : "the sender cancels");
        ASSERT_NO_FATAL_FAILURE(freshStart());
        std::atomic<bool> cancelled = false;
        window.onProgress = [&](const RecordingWindow::Card& c, int) {
            if (c.incoming == here && c.name == "big.bin" && !cancelled.exchange(true))
                c.entry->cancelFileTransfer();
        };
        std::vector<std::unique_ptr<LFile>> owned;
        FolderWatch watch(recv);
        ASSERT_TRUE(watch.ok());
        ASSERT_NO_FATAL_FAILURE(
            sendOverLoopback(entriesOf(source, {"big.bin", "last.txt"}, owned)));
        window.onProgress = nullptr;
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(window.okOf(true), (std::vector<bool>{false, true}));
        EXPECT_EQ(watch.madeInPlace(), QStringList()) << "written under their final names";
        expectHolds(recv, {{"last.txt", "last"}});
    }
}

// A user's own link inside the receive folder (say, to the home folder) is never written
// through: a name that passes through it fails, and a name that is the link itself is stored
// beside it under a free name.
TEST_F(StreamReceiverTest, LinksInTheReceiveFolderAreNeverFollowed) {
    const QString elsewhere = folders.beside("home");
    const Entry ok = file("ok.txt", "ok");
    const struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::map<QString, QByteArray> kept; // every file below the receive folder afterwards
        std::vector<bool> ok;
    } cases[] = {
        {"a file through the link", {file("link/x", "abc"), ok}, {{"ok.txt", "ok"}}, {false, true}},
        {"a folder through the link",
         {folder("link/dir", {file("a", "abc")}), ok},
         {{"ok.txt", "ok"}},
         {false, true}},
        {"a child through the link", // "link" inside the new folder is not the user's link
         {folder("tree", {file("../link/a", "abc")}), ok},
         {{"ok.txt", "ok"}},
         {false, true}},
        {"a folder named as the link",
         {folder("link", {file("a", "abc")}), ok},
         {{"link(1)/a", "abc"}, {"ok.txt", "ok"}},
         {true, true}},
        {"a file named as the link", {file("link", "abc")}, {{"link(1)", "abc"}}, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(freshStart());
        ASSERT_TRUE(QDir(elsewhere).removeRecursively() && QDir().mkpath(elsewhere));
        ASSERT_TRUE(QFile::link(elsewhere, recv + "/link"));
        EXPECT_EQ(receive(wholeTransfer(c.entries, false, cancelsOf(c.ok))), "");
        expectHolds(recv, c.kept);
        EXPECT_EQ(filesUnder(elsewhere), QStringList());
        EXPECT_EQ(window.okOf(true), c.ok);
    }
}

// A file that already has the name is never touched: the entry is stored under a free one.
TEST_F(StreamReceiverTest, AnExistingFileIsNeverOverwritten) {
    ASSERT_NO_FATAL_FAILURE(freshStart());
    writeFile(recv + "/a.txt", "mine");
    writeFile(recv + "/tree/x", "mine too");
    EXPECT_EQ(receive(wholeTransfer({file("a.txt", "theirs"), folder("tree", {file("x", "t")})})),
              "");
    expectHolds(
        recv,
        {{"a.txt", "mine"}, {"a(1).txt", "theirs"}, {"tree/x", "mine too"}, {"tree(1)/x", "t"}});
}

// A header may announce a negative length; no such file can arrive whole.
TEST_F(StreamReceiverTest, ANegativeLengthFailsItsEntry) {
    ASSERT_NO_FATAL_FAILURE(freshStart());
    const QByteArray header =
        QJsonDocument(QJsonObject{{"files", QJsonArray{QJsonObject{{"fileId", "n"},
                                                                   {"fileType", 5},
                                                                   {"name", "neg.txt"},
                                                                   {"length", -5}},
                                                       announce(file("ok.txt", "ok"), 1)}}})
            .toJson();
    EXPECT_EQ(receive({put(be32(cmdTransfer) + QByteArray(1, 0) + str(header)),
                       want(be32(cmdAccepted)), put(chunk("ok")), eof()}),
              "");
    expectHolds(recv, {{"ok.txt", "ok"}});
    EXPECT_EQ(window.okOf(true), (std::vector<bool>{false, true}));
}

// The user cancels an entry whose turn has not come: its id goes to the sender at once, which
// skips it with a lone stop marker; a sender that sends it anyway has its bytes dropped. Either
// way the entry ends as cancelled and leaves no file, and the others arrive.
TEST_F(StreamReceiverTest, ACancelBeforeTheEntrysTurnReachesTheSender) {
    const std::vector<Entry> entries = {file("one", "1111"), file("two", "2222"),
                                        file("three", "3333")};
    const QByteArray idOfThird = QString("%1").arg(2, 32, 10, QChar('0')).toUtf8();
    const struct Case {
        const char* what;
        QByteArray third; // what the sender puts out in the third entry's turn
    } cases[] = {
        {"a sender that skips it", be32(-2)},
        {"a sender that sends it anyway", chunk("3333")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(freshStart());
        window.onCard = [](const RecordingWindow::Card& card) {
            if (card.name == "three")
                card.entry->cancelFileTransfer();
        };
        EXPECT_EQ(
            receive({put(transferCommand(entries)), want(be32(cmdAccepted)), want(str(idOfThird)),
                     put(chunk("1111") + chunk("2222") + c.third), eof()}),
            "");
        window.onCard = nullptr;
        expectHolds(recv, {{"one", "1111"}, {"two", "2222"}});
        EXPECT_EQ(window.okOf(true), (std::vector<bool>{true, true, false}));
    }
}

// Quitting shuts every connection down, but a folder of empty files needs none: the receiver
// notices the quit itself and stops at the next file, so it never outlives the wait for it.
TEST_F(StreamReceiverTest, AQuitStopsAFolderOfEmptyFilesAtTheNextFile) {
    ASSERT_NO_FATAL_FAILURE(freshStart());
    std::vector<Entry> children;
    for (int i = 0; i < 500; ++i)
        children.push_back(file(QString("e%1").arg(i), {}));
    window.onCard = [](const RecordingWindow::Card& card) {
        if (card.name == "empties")
            ConnectionRegistry::global().closeAll();
    };
    receive({put(transferCommand({folder("empties", children), file("after", "x")})),
             want(be32(cmdAccepted)), tryPut(chunk("x"))});
    window.onCard = nullptr;
    ConnectionRegistry::global().open();
    EXPECT_EQ(filesUnder(recv), QStringList());
    EXPECT_EQ(window.okOf(true), (std::vector<bool>{false, false}));
}

// Every announced entry and folder file is an object of the header: more than the bound ends the
// connection before the header is parsed, whatever the header holds besides.
TEST(FileServerBounds, HeadersAnnouncingTooManyFilesAreRefusedUnparsed) {
    const auto header = [](qsizetype objects) {
        return "{\"files\":[" + QByteArray("{},").repeated(objects - 1).chopped(1) + "]}";
    };
    EXPECT_TRUE(StreamReceiver::withinBounds(header(1)));
    EXPECT_TRUE(StreamReceiver::withinBounds(header(MAX_ANNOUNCED_FILES + 1)));
    EXPECT_FALSE(StreamReceiver::withinBounds(header(MAX_ANNOUNCED_FILES + 2)));
    EXPECT_FALSE(StreamReceiver::withinBounds(QByteArray(MAX_ANNOUNCED_FILES + 2, '{')));
}

TEST_F(StreamReceiverTest, AHeaderBombEndsTheConnectionBeforeAnyEntryIsMade) {
    ASSERT_NO_FATAL_FAILURE(freshStart());
    const QByteArray children = QByteArray("{},").repeated(2 * MAX_ANNOUNCED_FILES).chopped(1);
    const QByteArray header =
        R"({"files":[{"fileId":"b","fileType":6,"name":"bomb","length":0,"children":[)" + children +
        "]}]}";
    // The receiver refuses and hangs up.
    EXPECT_EQ(receive({put(be32(cmdTransfer) + QByteArray(1, 0) + str(header)),
                       want(be32(cmdRefused)), eof()}),
              "");
    EXPECT_TRUE(window.cardsOf(true).empty());
    EXPECT_EQ(filesUnder(recv), QStringList());
}

// An offer from an address with as many offers being read as it may, or one that would hold
// more than the offers' budget has left, is refused at once, not waited for; another address,
// or the same one once the budget has room again, is served.
TEST_F(StreamReceiverTest, OffersBeyondTheBudgetOrTheirAddresssPlacesAreRefused) {
    const std::vector<Entry> entries = {file("a.txt", "abc")};
    OfferBudget& budget = OfferBudget::global();
    const qint64 before = budget.inUse();
    const struct Case {
        const char* what;
        int othersFromHere; // offers of this address being read meanwhile
        qint64 takenElsewhere;
        bool refused;
    } cases[] = {
        {"one other offer of the address", 1, 0, false},
        {"as many as the address may have", OfferBudget::defaultPerAddress, 0, true},
        {"a budget taken by another address", 0, OfferBudget::defaultBytes - 64, true},
        {"a budget with room left", 0, OfferBudget::defaultBytes - (8 << 20), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(freshStart());
        std::vector<OfferBudget::Claim> held;
        for (int i = 0; i < c.othersFromHere; ++i) {
            std::optional<OfferBudget::Claim> other = budget.open("127.0.0.1");
            ASSERT_TRUE(other);
            held.push_back(std::move(*other));
        }
        std::optional<OfferBudget::Claim> elsewhere = budget.open("10.9.9.9");
        ASSERT_TRUE(elsewhere && elsewhere->take(c.takenElsewhere));
        if (c.refused) {
            EXPECT_EQ(receive({put(transferCommand(entries)), want(be32(cmdRefused)), eof()}), "");
            EXPECT_TRUE(window.cardsOf(true).empty());
        } else {
            EXPECT_EQ(receive(wholeTransfer(entries)), "");
            expectHolds(recv, {{"a.txt", "abc"}});
        }
        held.clear();
        elsewhere.reset();
        EXPECT_EQ(budget.inUse(), before);
    }
}

} // namespace
