/*
 * Checks how paths travel from one start of the program to a running copy: first the bytes of a
 * record, then the entries built from paths, and last a live local server feeding a window. The
 * byte helpers write the expected records by hand, so encoder and decoder are held to a layout
 * that does not come from either of them. Receiver joins server, reader and window for the last
 * test, where client and server share one thread and nothing moves unless the event loop is spun.
 */
#include "app/HandOff.h"

#include "support/Sandbox.h"
#include "support/WindowParts.h"
#include "transfer/stream/LFile.h"
#include "ui/CorvaneWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {
// Highest byte first. Shifting as unsigned gives negative numbers their two's complement bytes, so
// be32(-5) is ff ff ff fb, which the damaged records below need.
QByteArray be32(int v) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char((unsigned(v) >> (24 - 8 * i)) & 0xff);
    return b;
}
// The count is taken as given and not derived from the data, so a test can make the two disagree;
// the length is the real size of the data.
QByteArray record(int cmd, int count, const QByteArray& data) {
    return be32(cmd) + be32(count) + be32(int(data.size())) + data;
}
// The prefix counts UTF-8 bytes, not characters: "/目录" is 3 characters but has the length 7.
QByteArray str(const QByteArray& s) {
    return be32(int(s.size())) + s;
}
} // namespace

TEST(HandOff, RecordLayoutIsCommandCountLengthThenStrings) {
    const QByteArray got = HandOff::encodePaths({"/a", QString::fromUtf8("/目录")});
    EXPECT_EQ(got, record(2000, 2, str("/a") + str("/目录")));
}

// Damaged records still decode. Strings the count promises but the data lacks come back empty, as
// does a string whose length is negative or runs past the data; a negative count or a cut header
// gives an empty list.
TEST(HandOff, DecodeTable) {
    struct Case {
        const char* what;
        QByteArray bytes;
        QStringList want;
    } cases[] = {
        {"two paths", record(2000, 2, str("/x") + str(QByteArray("/ü"))), {"/x", "/ü"}},
        {"no paths", record(2000, 0, {}), {}},
        {"count beyond the strings", record(2000, 3, str("/x")), {"/x", "", ""}},
        {"string longer than the data", record(2000, 1, be32(100) + "/x"), {""}},
        {"negative length", record(2000, 1, be32(-5) + "/x"), {""}},
        {"negative count", record(2000, -4, str("/x")), {}},
        {"short header", QByteArray("\x00\x00", 2), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HandOff::decodePaths(c.bytes), c.want) << c.what;
}

TEST(HandOff, HugeCountIsBoundedByTheRecordSize) {
    const QByteArray bytes = record(2000, 0x7fffffff, str("/x"));
    const QStringList got = HandOff::decodePaths(bytes);
    // The record is 12 bytes of header and 6 of data, so a count of 2147483647 may yield at most
    // 18 paths. Without such a limit the decoder would fill memory with empty strings.
    EXPECT_LE(got.size(), bytes.size());
    EXPECT_EQ(got.value(0), "/x");
    EXPECT_EQ(got.count(QString()), got.size() - 1);
}

TEST(HandOff, PathThatDoesNotFitIsLeftOutButCounted) {
    // The path alone is as long as the data limit, so with its 4-byte length it cannot fit. The
    // count stays 3, and decoding therefore puts the empty string at the end, not in the place of
    // the omitted path.
    const QString big(HandOff::maxDataBytes, QChar('a'));
    const QByteArray got = HandOff::encodePaths({"/first", big, "/last"});
    EXPECT_EQ(got, record(2000, 3, str("/first") + str("/last")));
    EXPECT_EQ(HandOff::decodePaths(got), QStringList({"/first", "/last", ""}));
}

TEST(HandOff, EntriesOnlyForExistingPaths) {
    Sandbox box;
    QDir().mkpath(box.path("folder/inner"));
    QFile f(box.path("file.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("12345");
    // Closing writes out what QFile has buffered; the size of 5 is read from the disk below.
    f.close();
    std::vector<LFile*> raw = HandOff::entriesFromPaths(
        {box.path("file.txt"), box.path("missing"), "", box.path("folder/")});
    // The raw pointers are owned from here on, so the entries are freed even when the ASSERT below
    // leaves the test early.
    std::vector<std::unique_ptr<LFile>> entries(raw.begin(), raw.end());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->getFileName(), "file.txt");
    EXPECT_EQ(entries[0]->getFileSize(), 5);
    EXPECT_EQ(entries[0]->getPath(), box.path("file.txt"));
    EXPECT_FALSE(entries[0]->isDirectory());
    // The slash at the end of "folder/" must not leave the name empty.
    EXPECT_EQ(entries[1]->getFileName(), "folder");
    EXPECT_TRUE(entries[1]->isDirectory());
    EXPECT_EQ(entries[1]->getFileType(), LFile::FILE_TYPE_FOLDER);
}

namespace {
// A listening hand-off server with the window's reader attached, as the program wires it.
struct Receiver {
    Sandbox box;
    std::unique_ptr<QLocalServer> server;
    WindowParts parts;
    // Members are built in the order of declaration, so parts has to stand before the window that
    // uses its services.
    CorvaneWindow window{parts.services()};
    qint64 longestCallMs = 0;
    Receiver() {
        // Has to precede listen(), which takes its address from the sandbox in use.
        box.use();
        server = HandOff::listen();
        QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [this] {
            while (QLocalSocket* s = server->nextPendingConnection()) {
                QElapsedTimer clock;
                clock.start();
                readSocketData(s, &window);
                longestCallMs = qMax(longestCallMs, clock.elapsed());
            }
        });
    }
    // Runs the event loop for `ms`, counting how late a 20 ms tick ever came.
    qint64 spin(int ms) {
        QElapsedTimer clock, tick;
        clock.start();
        tick.start();
        qint64 worst = 0;
        while (clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // One round is about 20 ms of events and 5 ms of sleep, so a handler that blocks the
            // loop shows up as a much larger value.
            worst = qMax(worst, tick.restart());
            QThread::msleep(5);
        }
        return worst;
    }
};
} // namespace

// A client of this user that connects and says nothing costs the window nothing; a record
// that comes in pieces is still put together.
TEST(HandOff, ReadingNeverHoldsTheWindow) {
    Receiver r;
    ASSERT_TRUE(r.server);
    QLocalSocket silent;
    silent.connectToServer(HandOff::serverPath());
    ASSERT_TRUE(silent.waitForConnected(1000));
    EXPECT_LT(r.spin(500), 200) << "the event loop stalled";

    QFile f(r.box.path("a.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QByteArray bytes = HandOff::encodePaths({r.box.path("a.txt")});
    QLocalSocket slow;
    slow.connectToServer(HandOff::serverPath());
    ASSERT_TRUE(slow.waitForConnected(1000));
    // Seven bytes end inside the count field, after the 4 bytes of the command, so even the header
    // is incomplete at first.
    slow.write(bytes.left(7));
    slow.flush();
    r.spin(300);
    EXPECT_TRUE(r.window.offeredEntries().empty());
    slow.write(bytes.mid(7));
    slow.flush();
    r.spin(300);
    ASSERT_EQ(r.window.offeredEntries().size(), 1u);
    EXPECT_EQ(r.window.offeredEntries()[0]->getPath(), r.box.path("a.txt"));
    // Covers the silent and the slow connection: the reader must return at once and take later
    // bytes from the event loop.
    EXPECT_LT(r.longestCallMs, 100);
}
