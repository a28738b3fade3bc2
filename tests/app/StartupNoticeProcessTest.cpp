// The real program started on broken files and settings: it moves the stores aside, makes new
// ones, listens on the default port and says all of it once.
#include "support/Files.h"
#include "support/RandomBytes.h"
#include "support/Sandbox.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace {
// Bounds each wait by itself, so a failing run can last several times as long.
constexpr int startMs = 15000;

// Whether `file` is a sound SQLite file holding `table`.
bool soundStoreWith(const QString& file, const QString& table) {
    // The two stores are checked under different connection names, as Qt replaces a connection
    // whose name is added again.
    const QString name = QStringLiteral("check-") + table;
    // The block below ends the query and the database handle before removeDatabase, which would
    // otherwise find the connection still in use.
    bool sound = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        QSqlQuery q(db);
        // SQLite creates a missing file on opening and an empty one passes quick_check, so it is
        // the count of the table that tells a real store from none.
        sound = db.open() && q.exec("PRAGMA quick_check") && q.next() &&
                q.value(0).toString() == "ok" &&
                q.exec("select count(*) from sqlite_master where name = '" + table + "'") &&
                q.next() && q.value(0).toInt() == 1;
    }
    QSqlDatabase::removeDatabase(name);
    return sound;
}

QStringList asideIn(const QString& dir, const QString& leaf) {
    return QDir(dir).entryList({leaf + ".broken-*"}, QDir::Files);
}

TEST(StartupNoticeProcess, BrokenStoresAndUnreadableSettingsAreMendedAndSaidOnce) {
    Sandbox box;
    const QString dir = box.home() + "/.Corvane";
    const QByteArray history = randomBytes(9000, 31), tokens = randomBytes(5000, 32);
    ASSERT_TRUE(writeFile(dir + "/message_v2.db", history));
    ASSERT_TRUE(writeFile(dir + "/token_list_new.db", tokens));
    ASSERT_TRUE(writeFile(box.path("a-file"), "not a folder"));
    // Three faults in one file: a port that is no number, a switch that is neither true nor false,
    // and a receive folder whose path names a plain file.
    ASSERT_TRUE(writeFile(dir + "/config.ini", "[General]\ntcpPort=abc\nenc_data=maybe\nfilePath=" +
                                                   box.path("a-file").toUtf8() + "/\n"));

    QProcess copy;
    copy.setProcessEnvironment(box.env());
    copy.setWorkingDirectory(box.tmp());
    copy.start(CORVANE_BINARY, {});
    ASSERT_TRUE(copy.waitForStarted(startMs));
    QString said;
    waitUntil(
        [&] {
            // Each read takes the output away from the process, so the pieces are joined. The
            // token store's line closes the notice, so its text means the lines before it have
            // been written too.
            said += QString::fromUtf8(copy.readAllStandardError());
            return said.contains("重新授权") || copy.state() == QProcess::NotRunning;
        },
        startMs);
    QTcpSocket peer;
    peer.connectToHost("127.0.0.1", 5856);
    const bool listens = peer.waitForConnected(startMs);
    peer.abort();
    copy.terminate();
    if (!copy.waitForFinished(startMs))
        copy.kill();
    // Collects the process after a kill; when it has already ended this returns at once.
    copy.waitForFinished(startMs);
    said += QString::fromUtf8(copy.readAllStandardError());

    EXPECT_TRUE(listens) << "tcpPort=abc reads as the default port";
    // A count of exactly 1 fails both for a finding left out and for one said twice.
    for (const char* part :
         {"tcpPort", "enc_data", "是一个文件", "聊天记录文件已损坏", "网页授权记录文件已损坏"})
        EXPECT_EQ(said.count(QString::fromUtf8(part)), 1) << part << " in:\n" << said.toStdString();
    struct Store {
        const char* leaf;
        const char* table;
        QByteArray bytes;
    };
    // Each store must exist twice afterwards: the broken bytes unchanged under the new name, and a
    // sound database with its table under the old one.
    for (const Store& s : {Store{"message_v2.db", "message", history},
                           Store{"token_list_new.db", "token", tokens}}) {
        SCOPED_TRACE(s.leaf);
        const QStringList aside = asideIn(dir, s.leaf);
        ASSERT_FALSE(aside.isEmpty());
        // Takes a name ending in a digit, as message_v2.db.broken-20260102-030405 does, and passes
        // over matches with another ending.
        EXPECT_EQ(readFile(dir + "/" + aside.filter(QRegularExpression("\\d$")).value(0)), s.bytes);
        EXPECT_TRUE(soundStoreWith(dir + "/" + s.leaf, s.table));
    }
    EXPECT_EQ(readFile(box.path("a-file")), "not a folder");
}

} // namespace
