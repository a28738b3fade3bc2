#include "store/MediaIdPathDBUtil.h"

#include "BuildSettings.h"
#include "base/Config.h"

#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace {

constexpr char kCreate[] =
    "CREATE TABLE IF NOT EXISTS media_id_path (id INTEGER PRIMARY KEY, name TEXT, path TEXT, "
    "creation_time TEXT, is_received INTEGER)";
constexpr char kExists[] = "SELECT id FROM media_id_path WHERE id = ?";
constexpr char kInsert[] = "INSERT INTO media_id_path (id, name, path, creation_time, "
                           "is_received) VALUES (?, ?, ?, ?, ?)";

// A connection may only be used on the thread that made it, and stores are made on any thread
// (connection threads ask, receivers add): each store has a connection of its own, under a
// name no other store uses, so that no store can replace another's.
QString freshConnectionName() {
    static std::atomic<quint64> next{0};
    return QStringLiteral("media_id_path_list-%1").arg(next++);
}

} // namespace

MediaIdPathDBUtil::MediaIdPathDBUtil() : connectionName(freshConnectionName()) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(config.configDir + QStringLiteral("/media_id_path_list.db"));
    db.setUserName(QStringLiteral("corvane"));
    db.setPassword(QString::fromUtf8(BuildSettings::historyPassword));
    if (!db.open())
        return;
    query = std::make_unique<QSqlQuery>(db);
    query->exec(QString::fromLatin1(kCreate));
}

MediaIdPathDBUtil::~MediaIdPathDBUtil() {
    query.reset(); // the connection may only go once nothing uses it
    QSqlDatabase::removeDatabase(connectionName);
}

bool MediaIdPathDBUtil::isIdExists(long long id) {
    if (!query)
        return false;
    query->prepare(QString::fromLatin1(kExists));
    query->addBindValue(qint64(id));
    return query->exec() && query->next();
}

bool MediaIdPathDBUtil::addMediaIdPath(long long id, const QString& name, const QString& path,
                                       const QDateTime& creationTime, bool isReceived) {
    if (!query)
        return false;
    query->prepare(QString::fromLatin1(kInsert));
    query->addBindValue(qint64(id));
    query->addBindValue(name);
    query->addBindValue(path);
    query->addBindValue(creationTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    query->addBindValue(isReceived ? 1 : 0);
    return query->exec();
}
