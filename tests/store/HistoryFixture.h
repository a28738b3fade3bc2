#pragma once

#include "base/Config.h"
#include "base/Utils.h"
#include "store/MessageDB.h"
#include "support/ConfigGuard.h"
#include "support/QtPrinters.h"
#include "support/Sandbox.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <gtest/gtest.h>

#include <vector>

// A second connection of its own on the history file, for what the store does not show: the
// schema and the stored form of each column.
class RawFile {
public:
    explicit RawFile(const QString& path) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        opened = db.open();
    }
    ~RawFile() { QSqlDatabase::removeDatabase(name); }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    // Every row of the statement, each as its columns; `values` fill its "?" in order.
    std::vector<QVariantList> rows(const QString& sql, const QVariantList& values = {}) const {
        std::vector<QVariantList> out;
        QSqlQuery query(QSqlDatabase::database(name));
        query.prepare(sql);
        for (const QVariant& value : values)
            query.addBindValue(value);
        if (!query.exec()) {
            ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
            return out;
        }
        while (query.next()) {
            QVariantList columns;
            for (int i = 0; i < query.record().count(); ++i)
                columns << query.value(i);
            out.push_back(columns);
        }
        return out;
    }
    // The first column of the first row, or an invalid value when there is none.
    QVariant one(const QString& sql, const QVariantList& values = {}) const {
        const auto found = rows(sql, values);
        return found.empty() ? QVariant() : found.front().value(0);
    }
    bool opened = false;

private:
    static constexpr char name[] = "raw-history";
};

// Each test gets a home folder of its own with a loaded configuration, hence a history file of
// its own; the shared "message" connection is dropped afterwards so the next test opens anew.
class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        box.use();
        config.init();
    }
    void TearDown() override {
        QSqlDatabase::removeDatabase(QString::fromLatin1(MessageDB::connectionName));
    }
    static QString historyFile() { return config.configDir + QStringLiteral("/message_v2.db"); }

    Sandbox box;
    ConfigGuard saved; // ends before the sandbox, so the settings it closes can still be written
};

inline MessageRow textRow(const QString& text, bool left = true) {
    MessageRow row;
    row.id = Utils::getUUID();
    row.messageType = MessageRow::textMessage;
    row.message = text;
    row.deviceName = left ? QStringLiteral("phone-3") : QStringLiteral("PC-7");
    row.devMode = left ? 1 : 2;
    row.isLeft = left;
    return row;
}

// A file entry as it is added when its transfer starts: not ended, no path yet.
inline MessageRow fileRow(const QString& name, long long size, bool isFile = true) {
    MessageRow row;
    row.id = Utils::getUUID();
    row.messageType = MessageRow::fileEntry;
    row.message = name;
    row.deviceName = QStringLiteral("phone-3");
    row.devMode = 2;
    row.isLeft = true;
    row.isFile = isFile;
    row.fileSize = size;
    row.fileSizeStr = Utils::computeSize(size);
    return row;
}

// Adds `count` numbered texts, oldest first, and returns them as they were handed in.
inline std::vector<MessageRow> addTexts(MessageDB& store, int count) {
    std::vector<MessageRow> added;
    for (int i = 0; i < count; ++i) {
        added.push_back(textRow(QStringLiteral("text #%1").arg(i), i % 2 == 0));
        store.addMessage(added.back());
    }
    return added;
}

inline QStringList idsOf(const QList<MessageRow>& rows) {
    QStringList ids;
    for (const MessageRow& row : rows)
        ids << row.id;
    return ids;
}
inline QStringList idsOf(const std::vector<MessageRow>& rows) {
    return idsOf(QList<MessageRow>(rows.begin(), rows.end()));
}
