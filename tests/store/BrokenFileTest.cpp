// A history file that SQLite cannot read is moved aside as it was and a new one made; sound
// files, and files that cannot be opened at all, are left alone.
#include "HistoryFixture.h"

#include "store/SqliteFile.h"
#include "support/Files.h"
#include "support/RandomBytes.h"

#include <QDateTime>
#include <QRegularExpression>

#include <set>

namespace {

// A history of `rows` texts as the store writes it, its connection closed and gone again.
QByteArray soundHistory(const QString& file, int rows) {
    {
        MessageDB store;
        for (int i = 0; i < rows; ++i)
            store.addMessage(textRow(QStringLiteral("%1 ").arg(i).repeated(40)));
    }
    QSqlDatabase::removeDatabase(QString::fromLatin1(MessageDB::connectionName));
    const QByteArray bytes = readFile(file);
    QFile::remove(file);
    return bytes;
}

QStringList brokenNamesIn(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("*.broken-*")}, QDir::Files, QDir::Name);
}

using BrokenHistoryTest = HistoryTest;

TEST_F(BrokenHistoryTest, UnreadableFileIsMovedAsideIntactAndANewStoreMadeOnce) {
    const QByteArray history = soundHistory(historyFile(), 200);
    ASSERT_GT(history.size(), 16 * 4096) << "the history spans many pages";
    struct Case {
        const char* what;
        QByteArray bytes;
        QByteArray wal; // a companion beside it, when not empty
    };
    const Case cases[] = {
        {"garbage bytes", randomBytes(8192, 7), {}},
        {"a text file", QByteArray("[General]\ntcpPort=5856\n").repeated(50), {}},
        {"cut after its header", history.left(100), {}},
        {"cut in half", history.left(history.size() / 2), {}},
        {"garbage with a journal beside it", randomBytes(4096, 8), randomBytes(3000, 9)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (const QString& old : brokenNamesIn(config.configDir))
            QFile::remove(config.configDir + "/" + old);
        QFile::remove(historyFile());
        for (const QString& ending : SqliteFile::companions)
            QFile::remove(historyFile() + ending);
        ASSERT_TRUE(writeFile(historyFile(), k.bytes));
        if (!k.wal.isEmpty()) {
            ASSERT_TRUE(writeFile(historyFile() + "-wal", k.wal));
        }
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const MessageRow row = textRow("after the move");
        QString movedTo;
        {
            MessageDB store;
            ASSERT_TRUE(store.brokenFile());
            EXPECT_EQ(store.brokenFile()->file, historyFile());
            movedTo = store.brokenFile()->movedTo;
            ASSERT_TRUE(store.isOpen());
            store.addMessage(row);
            EXPECT_EQ(idsOf(store.queryRows(10, 0)), QStringList{row.id});
        }
        QSqlDatabase::removeDatabase(QString::fromLatin1(MessageDB::connectionName));
        const auto name = QRegularExpression("^" + QRegularExpression::escape(historyFile()) +
                                             "\\.broken-(\\d{8}-\\d{6})$")
                              .match(movedTo);
        ASSERT_TRUE(name.hasMatch()) << movedTo.toStdString();
        const QDateTime stamp = QDateTime::fromString(name.captured(1), "yyyyMMdd-HHmmss");
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, QDateTime::currentDateTime());
        EXPECT_EQ(readFile(movedTo), k.bytes);
        if (!k.wal.isEmpty()) {
            EXPECT_EQ(readFile(movedTo + "-wal"), k.wal);
        }

        // The new file is a sound one: opened again, it keeps its row and nothing more moves.
        MessageDB again;
        EXPECT_FALSE(again.brokenFile());
        EXPECT_EQ(idsOf(again.queryRows(10, 0)), QStringList{row.id});
        // Only this one file went aside, with its companions (the check may have made the
        // index SQLite keeps beside a journal, "-shm").
        const QString leaf = QFileInfo(movedTo).fileName();
        const QStringList aside = brokenNamesIn(config.configDir);
        EXPECT_TRUE(aside.contains(leaf));
        if (!k.wal.isEmpty()) {
            EXPECT_TRUE(aside.contains(leaf + "-wal"));
        }
        for (const QString& n : aside)
            EXPECT_TRUE(n == leaf || SqliteFile::companions.contains(n.mid(leaf.size())))
                << n.toStdString();
    }
}

TEST_F(BrokenHistoryTest, SoundMissingOrUnopenableFileIsLeftAlone) {
    const QByteArray history = soundHistory(historyFile(), 3);
    struct Case {
        const char* what;
        std::optional<QByteArray> bytes; // none: no file
        int rows;                        // what the store then shows
    };
    const Case cases[] = {
        {"no file yet", std::nullopt, 0},
        {"an empty file", QByteArray(), 0},
        {"a sound history", history, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        QFile::remove(historyFile());
        if (k.bytes) {
            ASSERT_TRUE(writeFile(historyFile(), *k.bytes));
        }
        {
            MessageDB store;
            EXPECT_TRUE(store.isOpen());
            EXPECT_FALSE(store.brokenFile());
            EXPECT_EQ(store.visibleCount(), k.rows);
        }
        QSqlDatabase::removeDatabase(QString::fromLatin1(MessageDB::connectionName));
        EXPECT_TRUE(brokenNamesIn(config.configDir).isEmpty());
    }
    // A folder where the file should be: no file of SQLite's, so nothing is moved.
    QFile::remove(historyFile());
    ASSERT_TRUE(QDir().mkpath(historyFile()));
    MessageDB store;
    EXPECT_FALSE(store.brokenFile());
    EXPECT_TRUE(QFileInfo(historyFile()).isDir());
    EXPECT_TRUE(brokenNamesIn(config.configDir).isEmpty());
}

TEST(SqliteFileAsideName, TakesTheFirstNameThatNeitherItNorACompanionHolds) {
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    const QString stem = "/h/.Corvane/message_v2.db.broken-20260304-050607";
    struct Case {
        const char* what;
        std::set<QString> taken;
        QString expected;
    };
    const Case cases[] = {
        {"nothing taken", {}, stem},
        {"the name itself", {stem}, stem + "-2"},
        {"a companion of it", {stem + "-shm"}, stem + "-2"},
        {"two in a row", {stem, stem + "-2-journal"}, stem + "-3"},
        {"another second's name", {stem + "8"}, stem},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(SqliteFile::asideName("/h/.Corvane/message_v2.db", when,
                                        [&k](const QString& n) { return k.taken.count(n) > 0; }),
                  k.expected);
    }
}

} // namespace
