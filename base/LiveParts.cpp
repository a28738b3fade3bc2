#include "base/Log.h"
#include "base/ReceiveFolder.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// One small file per live part in the record folder, named by the part's device and inode in
// hex ("801-1a2b3c"), holding one JSON object: {"folder": the folder's path, "name": the part's
// name as the system has it, in base64, "device": and "inode": as decimal text}. One file each
// needs no lock across threads and no rewrite of a shared file per part; a record cut by a
// crash reads as nothing and only loses its part's removal.
namespace ReceiveFolder::LiveParts {
namespace {

struct State {
    QMutex lock;
    QString folder; // empty: no record is kept
    std::set<std::pair<dev_t, ino_t>> live;
};

State& state() {
    static State s;
    return s;
}

QString recordName(dev_t device, ino_t inode) {
    return QString::number(quint64(device), 16) + QLatin1Char('-') +
           QString::number(quint64(inode), 16);
}

QByteArray recordOf(const PartId& part) {
    const QJsonObject o{{"folder", part.folder},
                        {"name", QString::fromLatin1(part.name.toBase64())},
                        {"device", QString::number(quint64(part.device))},
                        {"inode", QString::number(quint64(part.inode))}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<PartId> partOf(const QByteArray& record) {
    const QJsonObject o = QJsonDocument::fromJson(record).object();
    bool deviceOk = false, inodeOk = false;
    PartId part;
    part.folder = o.value(u"folder").toString();
    part.name = QByteArray::fromBase64(o.value(u"name").toString().toLatin1());
    part.device = dev_t(o.value(u"device").toString().toULongLong(&deviceOk));
    part.inode = ino_t(o.value(u"inode").toString().toULongLong(&inodeOk));
    if (!deviceOk || !inodeOk || part.folder.isEmpty() || part.name.isEmpty() ||
        !part.name.endsWith(suffix) || part.name.contains('/'))
        return std::nullopt;
    return part;
}

// Removes the part a record names when it is still that file, a plain one; nothing else is
// ever removed, whatever the record says.
bool removeIfSame(const PartId& part) {
    Fd folder(
        ::open(QFile::encodeName(part.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!folder || ::fstatat(folder.get(), part.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_dev != part.device || st.st_ino != part.inode)
        return false;
    return ::unlinkat(folder.get(), part.name.constData(), 0) == 0;
}

} // namespace

void recordIn(const QString& folder) {
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    QMutexLocker hold(&state().lock);
    state().folder = folder;
}

void add(const PartId& part) {
    State& s = state();
    QMutexLocker hold(&s.lock);
    s.live.insert({part.device, part.inode});
    if (s.folder.isEmpty())
        return;
    QFile record(QDir(s.folder).filePath(recordName(part.device, part.inode)));
    const QByteArray bytes = recordOf(part);
    if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        record.write(bytes) != bytes.size() || !record.flush())
        qCWarning(lcBase).noquote() << "the part" << part.folder << "is not recorded, so a crash"
                                    << "would leave it:" << record.errorString();
}

void drop(const PartId& part) {
    State& s = state();
    QMutexLocker hold(&s.lock);
    s.live.erase({part.device, part.inode});
    if (!s.folder.isEmpty())
        QFile::remove(QDir(s.folder).filePath(recordName(part.device, part.inode)));
}

// A part no longer written that keeps its record: not live, but not removed either.
void release(const PartId& part) {
    State& s = state();
    QMutexLocker hold(&s.lock);
    s.live.erase({part.device, part.inode});
}

bool isLive(dev_t device, ino_t inode) {
    State& s = state();
    QMutexLocker hold(&s.lock);
    return s.live.count({device, inode}) > 0;
}

int sweep(const std::function<bool(const PartId&)>& keep) {
    State& s = state();
    QMutexLocker hold(&s.lock);
    if (s.folder.isEmpty())
        return 0;
    int removed = 0;
    const QDir records(s.folder);
    for (const QString& name : records.entryList(QDir::Files | QDir::Hidden)) {
        QFile record(records.filePath(name));
        const std::optional<PartId> part =
            record.open(QIODevice::ReadOnly) ? partOf(record.read(4096)) : std::nullopt;
        record.close();
        if (part && s.live.count({part->device, part->inode}))
            continue; // written by this run
        if (part && keep && keep(*part))
            continue;
        if (part && removeIfSame(*part)) {
            ++removed;
            qCInfo(lcBase).noquote()
                << "removed the part"
                << part->folder + QLatin1Char('/') + QFile::decodeName(part->name)
                << "that an earlier run left";
        }
        record.remove();
    }
    return removed;
}

} // namespace ReceiveFolder::LiveParts
