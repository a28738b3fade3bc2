#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The SQLite files the program keeps in its settings folder. One that SQLite cannot read
// (cut short, overwritten with other bytes) would turn its store off for the whole run; it is
// moved aside instead, kept byte for byte for whoever wants to look at it, and a new empty
// file takes its place.
namespace SqliteFile {

// Files SQLite keeps beside a database, named by these endings.
inline const QStringList companions = {QStringLiteral("-wal"), QStringLiteral("-shm"),
                                       QStringLiteral("-journal")};

// A file that a store found unreadable when it opened it.
struct Broken {
    QString file;    // where it was
    QString movedTo; // where it is now; empty when it could not be moved
    bool operator==(const Broken&) const = default;
};

// The name a broken `file` is moved to: "<file>.broken-<yyyyMMdd-HHmmss>" of `when`, then
// "-2", "-3" and on while `taken` says that name or one of its companions' is in use.
QString asideName(const QString& file, const QDateTime& when,
                  const std::function<bool(const QString&)>& taken);

// Opens `db`, whose file name is set. An existing file that SQLite reads as no database or a
// damaged one is closed, moved aside with its companions, and a new file opened in its place;
// what was found is returned. A file that cannot be opened at all (a missing folder, no
// permission) is left alone and `db` stays closed.
std::optional<Broken> open(QSqlDatabase& db);

} // namespace SqliteFile
