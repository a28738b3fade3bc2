/*
 * Keeps the message history in one SQLite table and returns it in pages counted from the end. All
 * MessageDB objects share one named connection: a store that finds it closed opens it, openStores
 * counts its users, and the last one to go closes it. Writes bind a MessageRow to named
 * placeholders, while reads take columns by position. Deleting only marks rows, which counting and
 * paging then pass over. A store that could not open has no query, and its operations do nothing
 * or return empty results.
 */
#include "store/MessageDB.h"

#include "BuildSettings.h"
#include "base/Config.h"
#include "base/StringLockManager.h"
#include "base/TimeTools.h"
#include "crypto/mUtils.h"

#include <QSqlQuery>
#include <QVariant>

#include <cmath>
#include <mutex>

namespace {
// Reads address the columns by position, so their order is the file format.
constexpr char createTable[] =
    "create table if not exists message(id VARCHAR(32) primary key,messageType INTEGER,message "
    "text,deviceName text,dataVersion INTEGER,toUser text,isLeft INTEGER,isfile INTEGER,devMode "
    "INTEGER,filepath text,completed INTEGER,recviced INTEGER,isVideo INTEGER,videoTime "
    "VARCHAR(19),fileSize INTEGER,fileSizeStr text,createTime varchar,timeStamp INTEGER,isdel "
    "INTEGER)";
// No columns are named, so the 19 values have to stay in the order of createTable; a new column
// needs its place in both, and in readRow.
constexpr char insertRow[] =
    "INSERT INTO message "
    "VALUES(:uuid,:messageType,:message,:devName,:dataVersion,:toUser,:isLeft,:isFile,:devMode,"
    ":filePath,:completed,:recviced,:isVideo,:videoTime,:fileSize,:fileSizeStr,:createTime,:"
    "timeStamp,:isdel)";
// createTime, timeStamp and videoTime are left out, so a row keeps the values from its insert.
constexpr char updateRow[] =
    "UPDATE message SET message=:message, messageType=:messageType, deviceName=:deviceName, "
    "dataVersion=:dataVersion, toUser=:toUser, isLeft=:isLeft, isfile=:isfile, devMode=:devMode, "
    "filePath=:filePath, completed=:completed, recviced=:recviced, fileSize=:fileSize, "
    "fileSizeStr=:fileSizeStr, isVideo=:isVideo, isdel=:isdel WHERE id=:id";
// The row stays in the table. The reads below ask for isdel = false, which SQLite treats as 0, so
// -1 hides it.
constexpr char markOneDeleted[] = "update message set isdel = -1 where id = :id";
constexpr char markAllDeleted[] = "update message set isdel = -1";
constexpr char countVisible[] = "SELECT COUNT(1) FROM message where isdel = false";
constexpr char pageOfRows[] =
    "select * from message where isdel = false limit :pageSize offset :pageCount";

// Stores that hold the shared connection open; all live on the UI thread.
int openStores = 0;

// The driver binds a null text as NULL; the table keeps empty texts instead.
QVariant text(const QString& value) {
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

// The schema version is part of the file name, so raising it starts a new file and leaves the old
// one untouched.
QString databaseFile() {
    return config.configDir + QStringLiteral("/message_v") +
           QString::number(MessageDB::schemaVersion) + QStringLiteral(".db");
}

// The process's connection, open or not; a new one is set up on the settings folder.
QSqlDatabase connection() {
    // The false keeps Qt from opening the connection here; the constructor does that through
    // SqliteFile::open and records the outcome.
    if (QSqlDatabase::contains(MessageDB::connectionName))
        return QSqlDatabase::database(MessageDB::connectionName, false);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                QString::fromLatin1(MessageDB::connectionName));
    // The path is set only when the connection is first added; later stores reuse it, even if
    // configDir has changed since.
    db.setDatabaseName(databaseFile());
    db.setUserName(QStringLiteral("corvane"));
    db.setPassword(QString::fromUtf8(BuildSettings::historyPassword));
    return db;
}

// Columns that a file entry takes from its row and that a text message leaves empty.
void bindFileColumns(QSqlQuery& query, const MessageRow& row) {
    // Shared by insert and update, so both statements have to spell these six placeholders alike.
    const bool file = row.isFileEntry();
    query.bindValue(QStringLiteral(":filePath"), text(file ? row.filePath : QString()));
    query.bindValue(QStringLiteral(":completed"), file && row.completed);
    query.bindValue(QStringLiteral(":recviced"), file && row.transferEnded);
    query.bindValue(QStringLiteral(":fileSize"), file ? row.fileSize : 0LL);
    query.bindValue(QStringLiteral(":fileSizeStr"), text(file ? row.fileSizeStr : QString()));
    query.bindValue(QStringLiteral(":toUser"), text(file ? row.toUser : QString()));
}

// The type is derived from isFileEntry, not copied from messageType, so what is written is one of
// the two types that knownType accepts.
int storedType(const MessageRow& row) {
    return row.isFileEntry() ? MessageRow::fileEntry : MessageRow::textMessage;
}

// A text message keeps its text encrypted, as hex bytes (a blob); a file name stays readable.
QVariant storedMessage(const MessageRow& row) {
    if (row.isFileEntry())
        return text(row.message);
    // readRow decrypts with the same key; under another key, the messages already stored could not
    // be read back.
    return mUtils::encMessage(row.message, Config::storageKey());
}

void bindInsert(QSqlQuery& query, const MessageRow& row) {
    query.bindValue(QStringLiteral(":uuid"), text(row.id));
    query.bindValue(QStringLiteral(":messageType"), storedType(row));
    query.bindValue(QStringLiteral(":message"), storedMessage(row));
    query.bindValue(QStringLiteral(":devName"), text(row.deviceName));
    query.bindValue(QStringLiteral(":dataVersion"), row.dataVersion);
    query.bindValue(QStringLiteral(":isLeft"), row.isLeft);
    query.bindValue(QStringLiteral(":isFile"), row.isFileEntry());
    query.bindValue(QStringLiteral(":devMode"), row.devMode);
    bindFileColumns(query, row);
    query.bindValue(QStringLiteral(":isVideo"), false);
    query.bindValue(QStringLiteral(":videoTime"), text(QString()));
    // Both times are those of the insert; createTime and timeStamp in the given row are ignored.
    query.bindValue(QStringLiteral(":createTime"), TimeTools::getFormatTime());
    query.bindValue(QStringLiteral(":timeStamp"), TimeTools::getCurrentTime());
    query.bindValue(QStringLiteral(":isdel"), false);
}

void bindUpdate(QSqlQuery& query, const MessageRow& row) {
    query.bindValue(QStringLiteral(":message"), text(row.message));
    query.bindValue(QStringLiteral(":messageType"), storedType(row));
    query.bindValue(QStringLiteral(":deviceName"), text(row.deviceName));
    query.bindValue(QStringLiteral(":dataVersion"), row.dataVersion);
    query.bindValue(QStringLiteral(":isLeft"), row.isLeft);
    query.bindValue(QStringLiteral(":isfile"), true);
    query.bindValue(QStringLiteral(":devMode"), row.devMode);
    bindFileColumns(query, row);
    query.bindValue(QStringLiteral(":isVideo"), false);
    query.bindValue(QStringLiteral(":isdel"), false);
    query.bindValue(QStringLiteral(":id"), text(row.id));
}

MessageRow readRow(const QSqlQuery& query) {
    MessageRow row;
    row.id = query.value(0).toString();
    row.messageType = query.value(1).toInt();
    row.message = query.value(2).toString();
    // The stored type decides whether the text is decrypted, so messageType has to be read before
    // this. File names were stored as plain text.
    if (row.messageType == MessageRow::textMessage)
        row.message = mUtils::decMessage(row.message, Config::storageKey());
    row.deviceName = query.value(3).toString();
    row.dataVersion = query.value(4).toInt();
    row.toUser = query.value(5).toString();
    row.isLeft = query.value(6).toInt() != 0;
    row.isFile = query.value(7).toInt() != 0;
    row.devMode = query.value(8).toInt();
    row.filePath = query.value(9).toString();
    row.completed = query.value(10).toInt() != 0;
    row.transferEnded = query.value(11).toInt() != 0;
    row.isVideo = query.value(12).toInt() != 0;
    row.videoTime = query.value(13).toString();
    row.fileSize = query.value(14).toLongLong();
    row.fileSizeStr = query.value(15).toString();
    row.createTime = query.value(16).toString();
    row.timeStamp = query.value(17).toLongLong();
    row.isdel = query.value(18).toInt();
    return row;
}

bool knownType(int messageType) {
    return messageType == MessageRow::textMessage || messageType == MessageRow::fileEntry;
}
} // namespace

MessageDB::MessageDB() : db(connection()) {
    // Another store may already have opened the shared connection, in which case it is used as it
    // is.
    if (!db.isOpen())
        broken = SqliteFile::open(db);
    // Leaving here keeps query null and openStores unchanged; the destructor relies on the two
    // going together.
    if (!db.isOpen())
        return;
    query = std::make_unique<QSqlQuery>(db);
    // Every bubble is one insert, and a peer may send hundreds a second: with the journal
    // written ahead and synced at checkpoints, an insert costs no sync of its own. A crash of
    // the program loses nothing; a power cut may lose the last bubbles, never the file.
    query->exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    query->exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    query->exec(QString::fromLatin1(createTable));
    ++openStores;
}

MessageDB::~MessageDB() {
    if (!query)
        return;
    // The query goes first, since it holds a statement on the connection that may be closed next.
    // The connection stays registered under its name, so a later store can open it again.
    query.reset();
    if (--openStores == 0)
        db.close();
}

bool MessageDB::isOpen() const {
    // query tells whether this store was set up, db whether the shared connection is still open;
    // both are needed.
    return query && db.isOpen();
}

void MessageDB::addMessage(const MessageRow& row) {
    if (!isOpen())
        return;
    std::lock_guard<std::mutex> hold(*StringLockManager::getStringLock("addMessage"));
    query->prepare(QString::fromLatin1(insertRow));
    bindInsert(*query, row);
    // The id is the primary key, so inserting one that exists fails and leaves the old row as it
    // was. The caller is not told.
    query->exec();
}

void MessageDB::updateMessage(const MessageRow& row) {
    if (!isOpen())
        return;
    query->prepare(QString::fromLatin1(updateRow));
    bindUpdate(*query, row);
    // An id that is not in the table matches no row, and nothing is added.
    query->exec();
}

void MessageDB::deleteMessage(const QString& id) {
    if (!isOpen())
        return;
    query->prepare(QString::fromLatin1(markOneDeleted));
    query->bindValue(QStringLiteral(":id"), id);
    query->exec();
}

void MessageDB::deleteAllMessage() {
    if (isOpen())
        query->exec(QString::fromLatin1(markAllDeleted));
}

// A failed read gives 0, the same as an empty history.
int MessageDB::visibleCount() {
    if (!isOpen() || !query->exec(QString::fromLatin1(countVisible)) || !query->next())
        return 0;
    const int count = query->value(0).toInt();
    query->finish(); // ends the read, so other connections may write
    return count;
}

// A count that cannot be read gives no pages, hence a negative offset and no rows.
QList<MessageRow> MessageDB::queryRows(int pageSize, int pageIndex) {
    if (!isOpen() || pageSize <= 0)
        return {};
    // visibleCount runs on the same query object, so it has to be done before the page statement
    // is prepared.
    const float pages =
        std::ceil(static_cast<float>(visibleCount()) / static_cast<float>(pageSize));
    // Page 0 is the end of the table. With 25 visible rows and a page size of 10 there are 3
    // pages: index 0 gives offset 20 and the last 5 rows, index 2 gives offset 0, and index 3
    // gives -10, hence nothing.
    const long long offset = (static_cast<long long>(pages) - pageIndex - 1) * pageSize;
    if (offset < 0)
        return {};
    query->prepare(QString::fromLatin1(pageOfRows));
    query->bindValue(QStringLiteral(":pageSize"), pageSize);
    query->bindValue(QStringLiteral(":pageCount"), offset);
    QList<MessageRow> rows;
    if (!query->exec())
        return rows;
    while (query->next()) {
        MessageRow row = readRow(*query);
        // Rows of another type are dropped only here, after the limit and the count included them,
        // so a page can be shorter than pageSize without being the last.
        if (knownType(row.messageType))
            rows.append(std::move(row));
    }
    return rows;
}
