#include "web/MediaIdPathDBUtil.h"

#include <QSqlQuery>

// Placeholder until the store lands: nothing is known, nothing is kept.
MediaIdPathDBUtil::MediaIdPathDBUtil() = default;
MediaIdPathDBUtil::~MediaIdPathDBUtil() = default;

bool MediaIdPathDBUtil::isIdExists(long long) {
    return false;
}

bool MediaIdPathDBUtil::addMediaIdPath(long long, const QString&, const QString&, const QDateTime&,
                                       bool) {
    return false;
}
