#include "web/TokenDBUtil.h"

#include "BuildSettings.h"
#include "base/Config.h"
#include "base/StringLockManager.h"
#include "web/Log.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <mutex>
#include <utility>

namespace {

constexpr char kCreate[] = "CREATE TABLE IF NOT EXISTS token (id VARCHAR(32) PRIMARY KEY, ip "
                           "VARCHAR(16), custom INTEGER, isdel INTEGER)";
// A token counts only from the address it was approved for: it travels in URLs and headers,
// and whoever else learns it must not get in with it.
constexpr char kQueryToken[] = "SELECT id FROM token WHERE id = :token AND ip = :ip AND isdel = 0";
constexpr char kQueryCustomIp[] =
    "SELECT id, ip, custom FROM token WHERE ip = :customIp AND custom = 1 AND isdel = 0";
constexpr char kInsert[] =
    "INSERT INTO token (id, custom, ip, isdel) VALUES (:id, :custom, :ip, 0)";

std::mutex& storeLock() {
    return *StringLockManager::getStringLock("queryToken");
}

// The broken file the first thread to open the store moved aside; held under storeLock().
std::optional<SqliteFile::Broken> brokenFile;
// The file that was checked: every request thread opens a connection of its own, and only the
// first of them reads the whole file to find out whether it holds together.
QString checkedFile;

// A connection may only be used by the thread that made it, and the web service asks from
// many short-lived threads: each thread gets its own, removed again when the thread ends.
class ThreadConnection {
public:
    ThreadConnection()
        : name(QStringLiteral("token_list_new-%1")
                   .arg(quintptr(QThread::currentThreadId()), 0, 16)) {}
    ~ThreadConnection() {
        if (!opened)
            return;
        std::lock_guard<std::mutex> hold(storeLock());
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    ThreadConnection(const ThreadConnection&) = delete;
    ThreadConnection& operator=(const ThreadConnection&) = delete;

    // The open database, creating the table on first use; closed when it cannot be opened.
    // It follows the settings folder, should that change while the thread lives.
    QSqlDatabase database() {
        const QString file = config.configDir + QStringLiteral("/token_list_new.db");
        if (opened) {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.databaseName() == file)
                return db;
            db.close();
        }
        opened = true;
        QSqlDatabase db = QSqlDatabase::contains(name)
                              ? QSqlDatabase::database(name, false)
                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setUserName(QStringLiteral("corvane"));
        db.setPassword(QString::fromUtf8(BuildSettings::historyPassword));
        if (checkedFile == file) {
            db.open();
        } else {
            checkedFile = file;
            if (std::optional<SqliteFile::Broken> found = SqliteFile::open(db))
                brokenFile = std::move(found);
        }
        if (!db.isOpen())
            return db;
        QSqlQuery create(db);
        if (!create.exec(QString::fromLatin1(kCreate)))
            qCCritical(lcWeb) << "Failed to create table:" << create.lastError().text();
        return db;
    }

private:
    QString name;
    bool opened = false;
};

QSqlDatabase threadDatabase() {
    thread_local ThreadConnection connection;
    return connection.database();
}

} // namespace

bool TokenDBUtil::addToken(const QString& id, bool custom, const QString& ip) {
    std::lock_guard<std::mutex> hold(storeLock());
    QSqlDatabase db = threadDatabase();
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    query.prepare(QString::fromLatin1(kInsert));
    query.bindValue(QStringLiteral(":id"), id);
    query.bindValue(QStringLiteral(":custom"), custom ? 1 : 0);
    query.bindValue(QStringLiteral(":ip"), ip);
    if (!query.exec()) {
        // The token itself stays out of the log: it is what admits a browser.
        qCCritical(lcWeb) << "Failed to add the token of" << ip << ":" << query.lastError().text();
        return false;
    }
    return true;
}

QString TokenDBUtil::queryToken(const QString& id, const QString& ip) {
    std::lock_guard<std::mutex> hold(storeLock());
    QSqlDatabase db = threadDatabase();
    if (!db.isOpen())
        return {};
    QSqlQuery query(db);
    query.prepare(QString::fromLatin1(kQueryToken));
    query.bindValue(QStringLiteral(":token"), id);
    query.bindValue(QStringLiteral(":ip"), ip);
    if (query.exec() && query.next())
        return query.value(0).toString();
    return {};
}

Token TokenDBUtil::queryCustomIp(const QString& ip) {
    std::lock_guard<std::mutex> hold(storeLock());
    QSqlDatabase db = threadDatabase();
    if (!db.isOpen())
        return Token(true);
    QSqlQuery query(db);
    query.prepare(QString::fromLatin1(kQueryCustomIp));
    query.bindValue(QStringLiteral(":customIp"), ip);
    if (!query.exec() || !query.next())
        return Token(true);
    Token token;
    token.setToken(query.value(0).toString());
    token.setIp(query.value(1).toString());
    token.setCustom(query.value(2).toInt() == 1);
    return token;
}

std::optional<SqliteFile::Broken> TokenDBUtil::takeBrokenFile() {
    std::lock_guard<std::mutex> hold(storeLock());
    threadDatabase();
    return std::exchange(brokenFile, std::nullopt);
}
