#include "store/SqliteFile.h"

#include "store/Log.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

namespace SqliteFile {
namespace {

// SQLite's result codes for a file that is no database, or one whose pages do not hold
// together.
constexpr int corrupt = 11;
constexpr int notADatabase = 26;

bool damaged(const QSqlError& error) {
    const int code = error.nativeErrorCode().toInt();
    return code == corrupt || code == notADatabase;
}

// SQLite opens a file lazily, so a garbage file opens fine: only reading its pages tells.
// Errors of another kind (a lock held elsewhere, a journal still to play back) say nothing
// about the file.
bool passesCheck(const QSqlDatabase& db) {
    QSqlQuery check(db);
    if (!check.exec(QStringLiteral("PRAGMA quick_check(1)")))
        return !damaged(check.lastError());
    return check.next() && check.value(0).toString() == QStringLiteral("ok");
}

// Checked on a read-only connection of its own: one that may write would delete a journal it
// cannot match to the file when it closes, and that journal is to be kept with the file.
bool readsAsDatabase(const QString& file) {
    const QString name =
        QStringLiteral("sqlite-check-%1").arg(quintptr(QThread::currentThreadId()), 0, 16);
    bool sound = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open())
            sound = passesCheck(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return sound;
}

bool exists(const QString& path) {
    return QFile::exists(path);
}

// The companions go first: should one of them stay, the database stays too, so no new file is
// ever made beside a journal of the old one, which SQLite would play back into it.
std::optional<QString> moveAside(const QString& file) {
    const QString target = asideName(file, QDateTime::currentDateTime(), exists);
    for (const QString& ending : companions)
        if (exists(file + ending) && !QFile::rename(file + ending, target + ending))
            return std::nullopt;
    if (!QFile::rename(file, target))
        return std::nullopt;
    return target;
}

} // namespace

QString asideName(const QString& file, const QDateTime& when,
                  const std::function<bool(const QString&)>& taken) {
    const QString stem =
        file + QStringLiteral(".broken-") + when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const auto inUse = [&taken](const QString& name) {
        if (taken(name))
            return true;
        for (const QString& ending : companions)
            if (taken(name + ending))
                return true;
        return false;
    };
    QString name = stem;
    for (int number = 2; inUse(name); ++number)
        name = stem + QLatin1Char('-') + QString::number(number);
    return name;
}

std::optional<Broken> open(QSqlDatabase& db) {
    const QString file = db.databaseName();
    if (!exists(file) || readsAsDatabase(file)) {
        db.open();
        return std::nullopt;
    }
    Broken found{file, moveAside(file).value_or(QString())};
    qCWarning(lcStore).noquote() << "Unreadable database" << file << "moved to"
                                 << (found.movedTo.isEmpty()
                                         ? QStringLiteral("(could not be moved)")
                                         : found.movedTo);
    if (!found.movedTo.isEmpty())
        db.open();
    return found;
}

} // namespace SqliteFile
