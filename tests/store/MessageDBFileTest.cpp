/*
 * Checks what MessageDB puts into its SQLite history file and how stores share the connection
 * named "message". A typical test writes rows through a store, then queries the same file with
 * plain SQL through RawFile, so the stored form is judged apart from the store's own reading code.
 * The store has to exist first, because creating it makes the file and the table. The global
 * config is shared state: its configDir decides the path that historyFile() returns. The last
 * tests cover a second store, a store that cannot open, and an insert that has to wait for a lock.
 */
#include "HistoryFixture.h"

#include "BuildSettings.h"
#include "base/StringLockManager.h"
#include "base/TimeTools.h"
#include "crypto/mUtils.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <mutex>
#include <thread>

namespace {
// The table as the history format fixes it; other copies read the columns by position.
const char* const tableStatement =
    "create table if not exists message(id VARCHAR(32) primary key,messageType INTEGER,message "
    "text,deviceName text,dataVersion INTEGER,toUser text,isLeft INTEGER,isfile INTEGER,devMode "
    "INTEGER,filepath text,completed INTEGER,recviced INTEGER,isVideo INTEGER,videoTime "
    "VARCHAR(19),fileSize INTEGER,fileSizeStr text,createTime varchar,timeStamp INTEGER,isdel "
    "INTEGER)";

// The order here has to match the Column enum, since results are read by position. The typeof()
// columns at the end are needed because a QVariant conversion hides the stored kind: a NULL and an
// empty text both give "" from toString().
const QString allColumns = QStringLiteral(
    "select id, messageType, message, deviceName, dataVersion, toUser, isLeft, isfile, devMode, "
    "filepath, completed, recviced, isVideo, videoTime, fileSize, fileSizeStr, createTime, "
    "timeStamp, isdel, typeof(message), typeof(toUser), typeof(videoTime), typeof(filepath), "
    "typeof(isLeft), typeof(fileSize) from message where id = ?");
// Positions in a row fetched with allColumns. Values count up from Id = 0, so IsDel is 18 and
// TextKind, the first typeof() column, is 19; a column added to one list must go into the other at
// the same place.
enum Column {
    Id,
    Type,
    Text,
    Device,
    DataVersion,
    ToUser,
    IsLeft,
    IsFile,
    DevMode,
    FilePath,
    Completed,
    Recviced,
    IsVideo,
    VideoTime,
    FileSize,
    FileSizeStr,
    CreateTime,
    TimeStamp,
    IsDel,
    TextKind,
    ToUserKind,
    VideoTimeKind,
    FilePathKind,
    IsLeftKind,
    FileSizeKind
};

using HistoryFileTest = HistoryTest;

TEST_F(HistoryFileTest, LivesInTheSettingsFolderWithTheTableAsWritten) {
    MessageDB store;
    ASSERT_TRUE(store.isOpen());
    EXPECT_EQ(historyFile(), QDir::homePath() + "/.Corvane/message_v2.db");
    EXPECT_TRUE(QFileInfo(historyFile()).isFile());

    RawFile raw(historyFile());
    ASSERT_TRUE(raw.opened);
    // SQLite keeps the statement as written, minus "if not exists" and with its own keywords.
    QString kept = QString::fromLatin1(tableStatement);
    kept.replace(QStringLiteral("create table if not exists "), QStringLiteral("CREATE TABLE "));
    EXPECT_EQ(raw.one("select sql from sqlite_master where type = 'table' and name = 'message'")
                  .toString(),
              kept);
    // The index SQLite makes for the text primary key is listed with type 'index', so it does not
    // add to this count.
    EXPECT_EQ(raw.one("select count(*) from sqlite_master where type = 'table'").toInt(), 1);

    // Column by column, in order; SQLite spells the types it knows in capitals.
    const QStringList expected = {
        "id VARCHAR(32) key",  "messageType INTEGER",   "message TEXT",      "deviceName TEXT",
        "dataVersion INTEGER", "toUser TEXT",           "isLeft INTEGER",    "isfile INTEGER",
        "devMode INTEGER",     "filepath TEXT",         "completed INTEGER", "recviced INTEGER",
        "isVideo INTEGER",     "videoTime VARCHAR(19)", "fileSize INTEGER",  "fileSizeStr TEXT",
        "createTime VARCHAR",  "timeStamp INTEGER",     "isdel INTEGER"};
    QStringList columns;
    // pk is 0 for a column outside the primary key, so only id should get the " key" suffix.
    // Ordering by cid gives the order of declaration, which readers by position depend on.
    for (const QVariantList& c : raw.rows("select name, type, pk from pragma_table_info('message') "
                                          "order by cid"))
        columns << c[0].toString() + " " + c[1].toString().toUpper() + (c[2].toInt() ? " key" : "");
    EXPECT_EQ(columns, expected);
}

TEST_F(HistoryFileTest, ConnectionIsNamedMessageWithItsUserAndPassword) {
    MessageDB store;
    ASSERT_TRUE(QSqlDatabase::contains("message"));
    // The false keeps database() from opening the connection by itself, so the lookup shows what
    // the store set up and changes nothing.
    const QSqlDatabase db = QSqlDatabase::database("message", false);
    EXPECT_EQ(db.driverName(), "QSQLITE");
    EXPECT_EQ(db.databaseName(), historyFile());
    EXPECT_EQ(db.userName(), "corvane");
    EXPECT_EQ(db.password(), QString::fromUtf8(BuildSettings::historyPassword));
    EXPECT_FALSE(db.password().isEmpty());
}

TEST_F(HistoryFileTest, ReopeningKeepsTheRows) {
    // The lambda ends the first store's life before anything is checked, so the rows read later
    // must come from the file.
    const auto added = [] {
        MessageDB store;
        return addTexts(store, 3);
    }();
    EXPECT_FALSE(QSqlDatabase::database("message", false).isOpen()); // the last store closed it
    MessageDB again;
    EXPECT_EQ(idsOf(again.queryRows(10, 0)), idsOf(added));
}

// The text column holds hex bytes; everything the store decides itself is written as such,
// whatever the row handed in carries in those columns.
TEST_F(HistoryFileTest, TextRowTakesOnlyTheBubblesColumns) {
    MessageDB store;
    MessageRow row = textRow("hello", true);
    row.dataVersion = 3;
    row.toUser = "someone";
    row.isFile = true;
    row.filePath = "/tmp/x";
    row.completed = row.transferEnded = row.isVideo = true;
    row.videoTime = "01:00";
    row.fileSize = 9;
    row.fileSizeStr = "9B";
    row.createTime = "junk";
    row.timeStamp = 5;
    row.isdel = -1;
    // The two clock readings enclose the insert. A stored time between them was taken by the store
    // during the call, which rules out the 5 set on the row.
    const long long before = TimeTools::getCurrentTime();
    store.addMessage(row);
    const long long after = TimeTools::getCurrentTime();

    RawFile raw(historyFile());
    const auto found = raw.rows(allColumns, {row.id});
    ASSERT_EQ(found.size(), 1u);
    const QVariantList& c = found.front();
    EXPECT_EQ(c[Type].toInt(), 1);
    EXPECT_EQ(c[TextKind].toString(), "blob");
    // Comparing with a fresh encryption works because the same text and key give the same bytes
    // each time.
    EXPECT_EQ(c[Text].toByteArray(), mUtils::encMessage("hello", Config::storageKey()));
    // "hello" is 5 bytes, padded to one block of 16, and each byte becomes two hex digits: 32.
    EXPECT_EQ(c[Text].toByteArray().size(), 32); // one AES block
    EXPECT_EQ(c[Device].toString(), row.deviceName);
    EXPECT_EQ(c[DataVersion].toInt(), 3);
    EXPECT_EQ(c[IsLeft].toInt(), 1);
    EXPECT_EQ(c[DevMode].toInt(), row.devMode);
    for (int text : {ToUser, VideoTime, FilePath, FileSizeStr})
        EXPECT_EQ(c[text].toString(), "") << "column " << text;
    // The loop above cannot tell NULL from an empty text, so the stored kind is checked as well.
    for (int kind : {ToUserKind, VideoTimeKind, FilePathKind})
        EXPECT_EQ(c[kind].toString(), "text") << "empty texts are not NULL, column " << kind;
    EXPECT_EQ(c[IsLeftKind].toString(), "integer");
    EXPECT_EQ(c[FileSizeKind].toString(), "integer");
    for (int zero : {IsFile, Completed, Recviced, IsVideo, FileSize, IsDel})
        EXPECT_EQ(c[zero].toLongLong(), 0) << "column " << zero;
    EXPECT_GE(c[TimeStamp].toLongLong(), before);
    EXPECT_LE(c[TimeStamp].toLongLong(), after);
    const QString created = c[CreateTime].toString();
    EXPECT_TRUE(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(created).hasMatch())
        << created.toStdString();
    const QDateTime local = QDateTime::fromString(created, "yyyy-MM-dd HH:mm:ss");
    // createTime is cut to whole seconds while timeStamp has milliseconds. A row added at
    // 12:00:00.750 reads back as 12:00:00, a gap of 750, so a correct pair stays below 1000.
    EXPECT_LE(std::abs(local.toMSecsSinceEpoch() - c[TimeStamp].toLongLong()), 1000);
}

TEST_F(HistoryFileTest, FileRowIsStoredAsAFileInClearText) {
    MessageDB store;
    struct Case {
        const char* what;
        MessageRow row;
    };
    MessageRow sent = fileRow("sent.bin", 7);
    sent.toUser = "10.77.0.2:5856"; // the peer a sent entry goes to, in the column that was free
    const Case cases[] = {
        {"file", fileRow("报告 final.pdf", 1536)},
        {"folder (kept as a file)", fileRow("假期照片", 0, false)},
        {"sent file with its peer", sent},
    };
    // Opened once, before the first insert, so each query in the loop must find a row that was
    // added a moment ago.
    RawFile raw(historyFile());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        store.addMessage(k.row);
        const auto found = raw.rows(allColumns, {k.row.id});
        ASSERT_EQ(found.size(), 1u);
        const QVariantList& c = found.front();
        EXPECT_EQ(c[Type].toInt(), 2);
        // File names stay readable text in the column where text rows hold a blob, so a reader has
        // to look at messageType before decoding.
        EXPECT_EQ(c[TextKind].toString(), "text");
        EXPECT_EQ(c[Text].toString(), k.row.message);
        EXPECT_EQ(c[IsFile].toInt(), 1);
        EXPECT_EQ(c[FileSize].toLongLong(), k.row.fileSize);
        EXPECT_EQ(c[FileSizeStr].toString(), k.row.fileSizeStr);
        EXPECT_EQ(c[Recviced].toInt(), 0);
        EXPECT_EQ(c[Completed].toInt(), 0);
        EXPECT_EQ(c[ToUser].toString(), k.row.toUser);
    }
    EXPECT_EQ(raw.one("select fileSizeStr from message where fileSize = 1536").toString(), "1.5KB");
}

TEST_F(HistoryFileTest, UnknownTypeIsStoredAsTextAndUnknownRowsAreLeftOut) {
    MessageDB store;
    MessageRow odd = textRow("odd");
    odd.messageType = 7;
    store.addMessage(odd);
    {
        RawFile raw(historyFile());
        EXPECT_EQ(raw.one("select messageType from message where id = ?", {odd.id}).toInt(), 1);
        // A row of a type this program does not write, as another version might leave it.
        raw.rows("insert into message (id, messageType, message, isdel) values ('x', 3, 'z', 0)");
    }
    // The count includes the row of type 3 but the page leaves it out, so visibleCount() can be
    // larger than the number of rows the pages deliver.
    EXPECT_EQ(store.visibleCount(), 2);
    const auto page = store.queryRows(10, 0);
    ASSERT_EQ(page.size(), 1);
    EXPECT_EQ(page[0].id, odd.id);
    EXPECT_EQ(page[0].messageType, 1);
    EXPECT_EQ(page[0].message, "odd");
}

TEST_F(HistoryFileTest, RepeatedIdLeavesTheFirstRow) {
    MessageDB store;
    const MessageRow first = textRow("first");
    MessageRow second = textRow("second");
    // Sharing the id makes the second insert break the primary key. addMessage() gives the caller
    // no sign of it here; the row already stored simply stays.
    second.id = first.id;
    store.addMessage(first);
    store.addMessage(second);
    const auto page = store.queryRows(10, 0);
    ASSERT_EQ(page.size(), 1);
    EXPECT_EQ(page[0].message, "first");
}

// A second store takes the open connection as it is, whatever configDir says by now.
TEST_F(HistoryFileTest, SecondStoreReusesTheConnectionAndItsFile) {
    MessageDB first;
    const MessageRow early = textRow("early");
    first.addMessage(early);
    // Saved now because historyFile() follows configDir, which changes on the next line.
    const QString firstFile = historyFile();
    config.configDir = box.path("elsewhere");
    // The new folder really exists, so a missing database file in it later shows that the
    // connection was reused, not that the file could not be created.
    QDir().mkpath(config.configDir);

    const MessageRow late = textRow("late");
    {
        MessageDB second;
        ASSERT_TRUE(second.isOpen());
        EXPECT_EQ(QSqlDatabase::database("message", false).databaseName(), firstFile);
        EXPECT_EQ(idsOf(second.queryRows(10, 0)), QStringList{early.id});
        second.addMessage(late);
    }
    EXPECT_FALSE(QFileInfo::exists(historyFile()));
    // The first store is still using the connection, so the second left it open.
    ASSERT_TRUE(first.isOpen());
    EXPECT_EQ(idsOf(first.queryRows(10, 0)), (QStringList{early.id, late.id}));
}

TEST_F(HistoryFileTest, StoreThatCannotOpenIsInert) {
    // Neither the folder nor its parents exist. SQLite creates a missing file but no folders, so
    // opening fails, and the last check makes sure the store did not create the path either.
    config.configDir = box.path("no/such/folder");
    MessageDB store;
    EXPECT_FALSE(store.isOpen());
    const MessageRow text = textRow("lost");
    const MessageRow file = fileRow("lost.bin", 3);
    store.addMessage(text);
    store.addMessage(file);
    store.updateMessage(file);
    store.deleteMessage(text.id);
    store.deleteAllMessage();
    EXPECT_EQ(store.visibleCount(), 0);
    EXPECT_TRUE(store.queryRows(10, 0).isEmpty());
    EXPECT_FALSE(QDir(config.configDir).exists());
}

// Another part of the program holding the "addMessage" lock holds up an insert until it lets go.
TEST_F(HistoryFileTest, AddWaitsForTheAddMessageLock) {
    MessageDB store;
    std::mutex* lock = StringLockManager::getStringLock("addMessage");
    std::atomic<bool> held{false};
    std::atomic<long long> releasedAt{0};
    std::thread holder([&] {
        std::lock_guard<std::mutex> hold(*lock);
        held = true;
        TimeTools::sleep_ms(300);
        // Noted while the lock is still held, so an insert that truly waited cannot carry an
        // earlier time.
        releasedAt = TimeTools::getCurrentTime();
    });
    // Waits until the holder has the lock, for at most 5000 rounds of 1 ms. Without this the
    // insert could run first and the test would prove nothing.
    for (int waited = 0; !held && waited < 5000; ++waited)
        TimeTools::sleep_ms(1);
    // EXPECT rather than ASSERT, because returning here would destroy a thread that has not been
    // joined, and that ends the whole program.
    EXPECT_TRUE(held);
    const MessageRow row = textRow("after the lock");
    store.addMessage(row);
    holder.join();
    const auto page = store.queryRows(10, 0);
    ASSERT_EQ(page.size(), 1);
    // This also fixes the order inside addMessage(): the time is taken after the lock is gained,
    // not on entry.
    EXPECT_GE(page[0].timeStamp, releasedAt.load());
    // And the store lets go of it again.
    ASSERT_TRUE(lock->try_lock());
    // try_lock() took the mutex if it succeeded, and later inserts need it, so it has to be given
    // back.
    lock->unlock();
}
} // namespace
