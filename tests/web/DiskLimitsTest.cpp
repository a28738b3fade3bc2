// What browsers can make the PC's disk hold: uploads and archives against the free-space
// reserve, on a small tmpfs mounted over the receive folder, through the real service over
// loopback.
#include "WebService.h"
#include "support/Files.h"
#include "support/FolderWatch.h"
#include "support/QtPrinters.h"
#include "support/RandomBytes.h"
#include "support/RecordingWindow.h"
#include "support/Sandbox.h"
#include "support/ServiceRecorder.h"
#include "support/SmallDisk.h"
#include "web/WebFiles.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

namespace {

constexpr qint64 MiB = 1 << 20;

class DiskLimits : public WebService {
protected:
    void SetUp() override {
        WebService::SetUp();
        if (::geteuid() != 0 && qgetenv("CI") != "true")
            GTEST_SKIP() << "mounting a tmpfs needs root";
        ASSERT_TRUE(disk.mounted) << "no tmpfs could be mounted over " << box.recv.toStdString();
        ASSERT_TRUE(QDir().mkpath(cache()) && QDir().mkpath(uploads()));
    }
    static QString uploads() { return WebFiles::webUploadFolder(); }
    static bool emptyFolder(const QString& path) {
        return QDir(path).removeRecursively() && QDir().mkpath(path);
    }

    // The card of the last upload and how it ended; a failed one says why.
    std::optional<RecordingWindow::Finish> lastUpload() const {
        QCoreApplication::sendPostedEvents();
        const std::vector<RecordingWindow::Card> cards = window.cardsOf(true);
        if (cards.empty() || window.finishesOf(cards.back().uuid).empty())
            return std::nullopt;
        return window.finishesOf(cards.back().uuid).back();
    }

    // 32 MiB over the receive folder, so both the uploads and the archive cache are on it.
    SmallDisk disk{box.recv, "32m"};
    RecordingWindow window;
    ServiceRecorder recorder{events, window}; // where the window would hear the uploads' cards
};

// The request up to the first byte of the file's content.
QByteArray beforeContent(const QByteArray& request, const QByteArray& content) {
    return request.left(request.size() - content.size() - qsizetype(sizeof "\r\n--B0--\r\n" - 1));
}

// Refused on the announced size alone: the answer comes before a byte of the content was sent,
// and nothing is stored. One that leaves the reserve free lands whole.
TEST_F(DiskLimits, AnUploadIsRefusedWhenItWouldLeaveLessThanTheReserve) {
    const struct {
        int reserveMb;
        qint64 size;
        bool lands;
        const char* why;
    } cases[] = {
        {16, 4 * MiB, true, "within the reserve"},
        {16, 20 * MiB, false, "would leave 12 of 32 MiB, 16 are kept"},
        {0, 20 * MiB, true, "no reserve"},
        {-1, 1 * MiB, false, "automatic: at least 1 GiB, more than the disk holds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(emptyFolder(uploads()));
        config.diskReserveMb = c.reserveMb;
        const QByteArray content = randomBytes(c.size, unsigned(c.size));
        const QByteArray whole = uploadRequest("/uploadFile", "big.bin", content);
        Exchange x(web->getHttpServer());
        ASSERT_TRUE(x.ok && x.link.limitBlocking(20));
        const QByteArray answer =
            x.exchange(c.lands ? whole : beforeContent(whole, content)); // refused unsent
        if (c.lands) {
            EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
            EXPECT_EQ(filesUnder(uploads()), QStringList{"big.bin"});
            EXPECT_TRUE(readFile(uploads() + "big.bin") == content) << "not the bytes sent";
        } else {
            EXPECT_EQ(statusLine(answer), "HTTP/1.1 500 error");
            EXPECT_EQ(bodyOf(answer), "500 error");
            EXPECT_EQ(filesUnder(uploads()), QStringList());
            const std::optional<RecordingWindow::Finish> card = lastUpload();
            ASSERT_TRUE(card) << "a refused upload left no card";
            EXPECT_FALSE(card->ok);
            EXPECT_EQ(card->reason, "磁盘空间不足");
        }
    }
}

// The disk fills from elsewhere while an upload that fitted arrives: it stops where it would
// cross the reserve, and what it had stored goes.
TEST_F(DiskLimits, AnUploadStopsWhenTheDiskFillsMeanwhile) {
    config.diskReserveMb = 8;
    const QByteArray content = randomBytes(12 * MiB, 21);
    const QByteArray whole = uploadRequest("/uploadFile", "big.bin", content);
    const qsizetype first = beforeContent(whole, content).size() + 2 * MiB;
    FolderWatch watch(uploads());
    ASSERT_TRUE(watch.ok());
    Exchange x(web->getHttpServer());
    ASSERT_TRUE(x.ok && x.link.limitBlocking(20));
    ASSERT_TRUE(x.send(whole.left(first)));
    ASSERT_TRUE(
        waitUntil([&] { return QFileInfo(uploads() + "big.bin.part").size() >= MiB; }, 10000));
    EXPECT_FALSE(QFileInfo::exists(uploads() + "big.bin")); // no half file under its name
    // 2 MiB stored and 16 taken leave 14 of 32 MiB: 6 more fit above the reserve, 10 are due.
    ASSERT_TRUE(writeFile(box.recv + "/filler.bin", QByteArray(16 * MiB, 'f')));
    x.send(whole.mid(first)); // the service may stop reading before the end
    const QByteArray answer = x.answer();
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 500 error");
    EXPECT_EQ(bodyOf(answer), "500 error");
    EXPECT_EQ(filesUnder(uploads()), QStringList());
    EXPECT_EQ(watch.madeInPlace(), QStringList()) << "written under its final name";
    const std::optional<RecordingWindow::Finish> card = lastUpload();
    ASSERT_TRUE(card) << "a stopped upload left no card";
    EXPECT_EQ(card->reason, "磁盘空间不足");
}

// An archive stops before it would take the reserve, answered as a failed archive.
TEST_F(DiskLimits, ArchivesLeaveTheReserveFree) {
    config.diskReserveMb = 16;
    const struct {
        qint64 size;
        bool made;
    } cases[] = {{4 * MiB, true}, {20 * MiB, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_TRUE(emptyFolder(cache()));
        const QString source = box.beside("source.bin");         // not on the small disk
        ASSERT_TRUE(writeFile(source, randomBytes(c.size, 30))); // random: no smaller packed
        const QByteArray answer = post("/compressFiles", QJsonObject{{"list", QJsonArray{source}}});
        if (c.made) {
            EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
            const QString name = jsonOf(answer)["tempFile"].toString();
            EXPECT_EQ(filesUnder(cache()), QStringList{name});
        } else {
            EXPECT_EQ(statusLine(answer), "HTTP/1.1 500 error");
            EXPECT_EQ(bodyOf(answer), "500 error");
            EXPECT_EQ(filesUnder(cache()), QStringList());
        }
    }
}

} // namespace
