#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include <memory>

class QSqlQuery;

// The media ids received from phones, so that a phone's query learns which items it still
// has to send. Callers make one object per use.
class MediaIdPathDBUtil {
public:
    MediaIdPathDBUtil();
    ~MediaIdPathDBUtil();
    MediaIdPathDBUtil(const MediaIdPathDBUtil&) = delete;
    MediaIdPathDBUtil& operator=(const MediaIdPathDBUtil&) = delete;

    bool isIdExists(long long id);
    // Whether the row was added (an id already there is not).
    bool addMediaIdPath(long long id, const QString& name, const QString& path,
                        const QDateTime& creationTime, bool isReceived);

private:
    QString connectionName;
    std::unique_ptr<QSqlQuery> query;
};
