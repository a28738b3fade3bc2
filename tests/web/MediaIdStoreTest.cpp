// The store of received media ids on real SQLite files in the test's own settings folder.
#include "store/MediaIdPathDBUtil.h"

#include "base/Config.h"
#include "support/Files.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Each test gets a fresh temporary folder and points the global `config.configDir` at it before
// building a store, so the SQLite file starts out absent. Results are checked from two sides: the
// answers of the store itself, and the rows that a separate plain SQL connection finds in the
// file. The tests go from single ids and reopening, through folders where no file can be opened,
// to many threads with short-lived stores.
class MediaIdStore : public ::testing::Test {
protected:
    void SetUp() override { config.configDir = dir.path(); }
    QString file() const { return dir.path() + "/media_id_path_list.db"; }

    // What SQLite holds, read through a connection of the test's own.
    QStringList rows(const QString& sql) const {
        QStringList out;
        {
            // The connection and its query live in an inner block because Qt wants both gone
            // before `removeDatabase`; otherwise it warns that the connection is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "media-test-reader");
            db.setDatabaseName(file());
            // A file that cannot be opened gives an empty list, so a comparison with expected rows
            // fails instead of crashing.
            if (db.open()) {
                QSqlQuery q(sql, db);
                while (q.next()) {
                    QStringList row;
                    for (int i = 0; i < q.record().count(); ++i)
                        row << q.value(i).toString();
                    out << row.join('|');
                }
            }
        }
        QSqlDatabase::removeDatabase("media-test-reader");
        return out;
    }

    QTemporaryDir dir;
};

std::mutex messageLock;
QStringList messages;
// Qt takes a plain function here, so the texts go to globals, and the lock is needed because any
// thread may log.
void keepMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::lock_guard<std::mutex> hold(messageLock);
    messages << text;
}

const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9));

TEST_F(MediaIdStore, AnAddedIdIsKnownOnceAndForAll) {
    const long long big = 1LL << 40;
    {
        MediaIdPathDBUtil store;
        EXPECT_FALSE(store.isIdExists(5));
        EXPECT_TRUE(store.addMediaIdPath(5, "a.jpg", "/r/a.jpg", when, true));
        EXPECT_TRUE(store.isIdExists(5));
        EXPECT_FALSE(store.isIdExists(6));
        // A second add of id 5 is turned down and must not overwrite: the rows read below still
        // show a.jpg.
        EXPECT_FALSE(store.addMediaIdPath(5, "other.jpg", "/r/other.jpg", when, false));
        EXPECT_TRUE(store.addMediaIdPath(big, "b.png", "/r/b.png", when.addDays(1), false));
        // The low 32 bits of 2^40 are all zero, so this asks for id 0, which would be found if ids
        // were cut to 32 bits.
        EXPECT_FALSE(store.isIdExists(big & 0xFFFFFFFF));
    }
    MediaIdPathDBUtil later; // a new store on the same file
    EXPECT_TRUE(later.isIdExists(5));
    EXPECT_TRUE(later.isIdExists(big));
    EXPECT_EQ(rows("SELECT id, name, path, creation_time, is_received FROM media_id_path "
                   "ORDER BY id"),
              QStringList({"5|a.jpg|/r/a.jpg|2024-05-06 07:08:09|1",
                           QString::number(big) + "|b.png|/r/b.png|2024-05-07 07:08:09|0"}));
    // SQLite keeps the statement's text, so even a change of spacing in the column list fails
    // here.
    EXPECT_EQ(rows("SELECT sql FROM sqlite_master WHERE name = 'media_id_path'"),
              QStringList("CREATE TABLE media_id_path (id INTEGER PRIMARY KEY, name TEXT, path "
                          "TEXT, creation_time TEXT, is_received INTEGER)"));
}

TEST_F(MediaIdStore, AStoreThatCannotOpenItsFileKnowsNothingAndKeepsNothing) {
    ASSERT_TRUE(writeFile(dir.path() + "/a-file", "not a folder"));
    // The first path is a regular file used as a folder; the second lacks its parent folders,
    // which SQLite does not create.
    for (const QString& configDir : {dir.path() + "/a-file", dir.path() + "/missing/folder"}) {
        config.configDir = configDir;
        MediaIdPathDBUtil store;
        EXPECT_FALSE(store.addMediaIdPath(7, "a.jpg", "/r/a.jpg", when, true))
            << configDir.toStdString();
        EXPECT_FALSE(store.isIdExists(7)) << configDir.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/missing"));
}

// Connection threads ask and receivers add at the same time, each with stores of its own.
TEST_F(MediaIdStore, StoresOnManyThreadsAtOnce) {
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    constexpr int kThreads = 8, kIds = 40;
    std::atomic<int> added{0}, known{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kIds; ++i) {
                // Ranges stay apart while `kIds` is at most 1000: thread 7 uses 7000 to 7039.
                // Overlapping ids would be refused as duplicates and lower `added`.
                const long long id = t * 1000 + i;
                if (MediaIdPathDBUtil().addMediaIdPath(id, "n", "p", when, true))
                    ++added;
                if (MediaIdPathDBUtil().isIdExists(id))
                    ++known;
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Restored only after the joins, so messages from every thread are caught.
    qInstallMessageHandler(previous);
    EXPECT_EQ(added, kThreads * kIds);
    EXPECT_EQ(known, kThreads * kIds);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM media_id_path"),
              QStringList(QString::number(kThreads * kIds)));
    // No connection clashed with another ("duplicate connection name", "still in use").
    std::lock_guard<std::mutex> hold(messageLock);
    EXPECT_EQ(messages, QStringList());
}

} // namespace
