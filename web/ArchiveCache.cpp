/*
 * Keeps the folder of zip archives made for browsers within a shared limit of bytes and files, and
 * remembers in memory which address each was made for. A Claim enters the name while the archive
 * is written, a Watch is asked before each addition, and a kept entry stays until forget() or a
 * sweep. Sizes are read from the folder itself, so partly written archives count too. One mutex
 * guards the owner table; it is not recursive, so no function here may call another that takes it
 * while holding it.
 */
#include "web/ArchiveCache.h"

#include "base/DiskReserve.h"
#include "net/TCPClient.h"
#include "platform/VolumeSpace.h"
#include "web/Log.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ArchiveCache {
namespace {

// Read by each Watch without a lock, hence atomic; the minimum stands until start() sets the bound
// of the run.
std::atomic<qint64> runBound{minBoundBytes};

struct Owner {
    QString ip;
    // True from the Claim's construction until a kept Claim ends; meanwhile sweep() passes over
    // the file and ownedBy() denies it.
    bool writing = true;
};

// The archives of this run, by name; start() empties it with the folder.
struct Owners {
    std::mutex mutex;
    std::map<QString, Owner> byName;
};

Owners& owners() {
    static auto* all = new Owners; // request threads may still ask while the program quits
    return *all;
}

bool beingWritten(const char* name) {
    std::lock_guard<std::mutex> hold(owners().mutex);
    const auto it = owners().byName.find(QString::fromLatin1(name));
    return it != owners().byName.end() && it->second.writing;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Calls `visit(dirFd, name, stat)` for every plain file of an archive name in `folder` until it
// returns false. Links are looked at, never followed.
template <class Visit> void forEachArchive(const QString& folder, Visit visit) {
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(folder).constData()));
    if (!dir)
        return; // no cache folder yet: nothing in it
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!isArchiveName(QString::fromLatin1(entry->d_name)))
            continue;
        struct stat info {};
        // The file can vanish between readdir() and this call when another thread removes it; it
        // is then skipped like a link or a folder.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        if (!visit(::dirfd(dir.get()), entry->d_name, info))
            return;
    }
}

} // namespace

void start(const Rules& rules, const QString& folder) {
    qint64 bound = rules.bound;
    if (bound <= 0) {
        const auto space = platform::volumeSpace(folder);
        if (!space)
            qCWarning(lcWeb) << "archive cache: the free space of" << folder
                             << "cannot be measured; the archives are bounded to" << minBoundBytes;
        // With 100 GiB free the bound is 10 GiB; with 20 GiB free a tenth would be 2 GiB, so the 4
        // GiB minimum wins, as it does when the space is unknown.
        bound = std::max(minBoundBytes, space ? space->available / 10 : 0);
    }
    runBound = bound;
    {
        // Has to come before the sweep, which would spare any name still marked as being written.
        // The lock ends with this block because sweep() takes it again.
        std::lock_guard<std::mutex> hold(owners().mutex);
        owners().byName.clear(); // the archives of a run before go with their names below
    }
    sweep(folder, std::chrono::seconds(0));
}

qint64 bound() {
    return runBound;
}

bool isArchiveName(const QString& name) {
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}\\.zip$"));
    return form.match(name).hasMatch();
}

Held held(const QString& folder) {
    Held found;
    forEachArchive(folder, [&found](int, const char*, const struct stat& info) {
        // st_blocks counts units of 512 bytes whatever the block size of the volume: a file of 1
        // byte in a 4096-byte block has 8 of them and counts as 4096.
        found.bytes += qint64(info.st_blocks) * 512;
        // Ends the walk at archive 1001, enough to show that the limit is passed; `bytes` is then
        // only the sum so far.
        return ++found.count <= maxArchives;
    });
    return found;
}

int sweep(const QString& folder, std::chrono::seconds age) {
    const std::time_t before = std::time(nullptr) - std::time_t(age.count());
    int removed = 0;
    forEachArchive(folder, [&](int dirFd, const char* name, const struct stat& info) {
        // One still being written is the writer's to finish or give up (a slow source may
        // hold it past the age).
        if ((age.count() > 0 && info.st_mtim.tv_sec > before) || beingWritten(name))
            return true;
        if (::unlinkat(dirFd, name, 0) == 0) {
            ++removed;
            // Only after the removal succeeded: an archive that stays on the disk keeps its owner
            // and still counts against that address.
            forget(QString::fromLatin1(name));
        } else
            qCWarning(lcWeb) << "archive cache: cannot remove" << name << "from" << folder << ":"
                             << ::strerror(errno);
        return true;
    });
    return removed;
}

bool mayStart(const QString& ip) {
    std::lock_guard<std::mutex> hold(owners().mutex);
    const auto& all = owners().byName;
    // Archives being written count as well as those waiting, so an address with 31 may start one
    // more and one with 32 may not.
    const auto held = std::count_if(all.begin(), all.end(),
                                    [&](const auto& entry) { return entry.second.ip == ip; });
    if (held < maxPerAddress)
        return true;
    qCWarning(lcWeb).noquote() << "archive cache: no archive for" << ip << "-" << held
                               << "of its archives wait already";
    return false;
}

bool ownedBy(const QString& name, const QString& ip) {
    std::lock_guard<std::mutex> hold(owners().mutex);
    const auto it = owners().byName.find(name);
    // An unknown name, an unfinished archive and another's archive all give the same false.
    return it != owners().byName.end() && !it->second.writing && it->second.ip == ip;
}

void forget(const QString& name) {
    std::lock_guard<std::mutex> hold(owners().mutex);
    owners().byName.erase(name);
}

Claim::Claim(QString name, const QString& ip) : name(std::move(name)) {
    std::lock_guard<std::mutex> hold(owners().mutex);
    owners().byName[this->name] = Owner{ip, true};
}

Claim::~Claim() {
    if (!kept) {
        // Only the entry goes, not the file; with the entry gone, a later sweep no longer spares
        // it.
        forget(name);
        return;
    }
    std::lock_guard<std::mutex> hold(owners().mutex);
    // Looked up with find(), since operator[] would bring back an entry that was forgotten in the
    // meantime.
    const auto it = owners().byName.find(name);
    if (it != owners().byName.end())
        it->second.writing = false;
}

Watch::Watch(const TCPClient* client, QString folder) : client(client), folder(std::move(folder)) {}

bool Watch::mayAdd(qint64 more) {
    if (!reason.isEmpty())
        return false;
    if (client && client->peerLeft())
        return stop(QStringLiteral("its client has gone"));
    // Measuring walks the whole folder, so it is done at the first call, after each 1 MiB
    // announced and whenever the bound is near. With pieces of 64 KiB, the first is measured, the
    // next 15 fill up the 1 MiB and the 17th is measured again.
    const bool due = sinceMeasured < 0 || sinceMeasured + more > measureEvery ||
                     heldBytes + sinceMeasured + more + slackBytes > bound();
    if (due && !measure(more))
        return false;
    // Added after measure(), which resets the sum to 0: the piece just allowed is not on the disk
    // yet and must count against the next one.
    sinceMeasured += more;
    return true;
}

bool Watch::measure(qint64 more) {
    const Held now = held(folder); // the archive's own bytes among them
    heldBytes = now.bytes;
    sinceMeasured = 0;
    if (now.count > maxArchives)
        return stop(QStringLiteral("the cache holds %1 archives already").arg(maxArchives));
    if (heldBytes + more + slackBytes > bound())
        return stop(QStringLiteral("the archives would take more than %1 bytes together (%2 now)")
                        .arg(bound())
                        .arg(heldBytes));
    // Room for everything that may be announced until the next measurement.
    const DiskReserve::Room room =
        DiskReserve::mayWrite(folder, std::max(more, measureEvery) + slackBytes);
    return room ? true : stop(room.why);
}

bool Watch::stop(const QString& why) {
    // The text doubles as the stopped flag that mayAdd() tests first.
    reason = why;
    qCWarning(lcWeb).noquote() << "archive in" << folder << "given up:" << why;
    return false;
}

} // namespace ArchiveCache
