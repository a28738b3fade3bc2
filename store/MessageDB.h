#pragma once

#include "store/MessageRow.h"
#include "store/SqliteFile.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <optional>

class QSqlQuery;

// The chat history: one row per bubble of the chat list, in an SQLite file of the settings
// folder. Rows are never removed, only marked deleted, and every read skips marked rows. A
// file that SQLite cannot read is moved aside and a new one made (SqliteFile). A store that
// cannot open its file stays closed: writes do nothing and reads find nothing.
// One query object serves every statement, so a store belongs to the thread that made it (the
// UI thread).
class MessageDB {
public:
    static constexpr int schemaVersion = 2;
    static constexpr char connectionName[] = "message";

    // Takes the process's "message" connection when there is one, otherwise opens
    // configDir + "/message_v2.db", and creates the table if it is missing. A connection that
    // is not open yet is opened with the check of SqliteFile::open.
    MessageDB();
    // The last store of the process closes the shared connection.
    ~MessageDB();
    MessageDB(const MessageDB&) = delete;
    MessageDB& operator=(const MessageDB&) = delete;

    bool isOpen() const;
    // The broken file this store moved aside when it opened, so that the window can say so;
    // empty when the file was sound, or when the store took an open connection.
    const std::optional<SqliteFile::Broken>& brokenFile() const { return broken; }

    // Inserts one row. Of `row` it takes id, messageType, message, deviceName, dataVersion,
    // isLeft and devMode, and for a file entry (type 2) also filePath, completed, transferEnded,
    // fileSize, fileSizeStr and toUser; every other column is the store's: the time of
    // insertion, visible, no video, no addressee for a text, and for a file entry isFile set. Any
    // type other than 2 is stored as a text message. A repeated id changes nothing.
    void addMessage(const MessageRow& row);
    // Rewrites the row with row.id from the same columns as addMessage, makes it visible again
    // and sets isFile; the insertion time stays. The text goes in clear, so this is for file
    // entries whose transfer has ended, never for text messages.
    void updateMessage(const MessageRow& row);
    // Marks one row, or every row, deleted.
    void deleteMessage(const QString& id);
    void deleteAllMessage();

    // Rows that are not marked deleted; 0 when the count cannot be read.
    int visibleCount();
    // One page of visible rows, oldest first. Pages are counted from the newest end, so page 0
    // holds the newest rows and is the partial one; a page past the oldest is empty. Rows of
    // an unknown type are left out. pageSize must be positive (otherwise: empty).
    QList<MessageRow> queryRows(int pageSize, int pageIndex);

private:
    QSqlDatabase db;
    std::optional<SqliteFile::Broken> broken;
    std::unique_ptr<QSqlQuery> query; // set while the store is open
};
