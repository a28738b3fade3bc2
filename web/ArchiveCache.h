#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>

class TCPClient;

// The folder of archives made for browsers (WebFiles::archiveFolder()): what they hold
// together, how long one that nobody fetched stays, and the watch over one being written.
namespace ArchiveCache {

// How the cache is kept; the web service takes them when it starts, tests pass their own.
struct Rules {
    // An archive older than this was never fetched and goes at the next sweep.
    std::chrono::seconds maxAge{std::chrono::hours(1)};
    std::chrono::milliseconds sweepEvery{std::chrono::minutes(5)};
    // What the archives may take on the disk together; 0: the larger of minBoundBytes and a
    // tenth of the free space when the service starts.
    qint64 bound = 0;
};
inline constexpr qint64 minBoundBytes = qint64(4) << 30;
// Archives waiting in the cache at most: each costs a file however small it is, and every
// watch counts them all.
inline constexpr int maxArchives = 1000;

// At the start of the web service: sets the bound for the run (measured on `folder`'s volume
// when `rules` leave it open) and removes every archive left in `folder` from before, since
// nobody holds their names any more.
void start(const Rules& rules, const QString& folder);
qint64 bound();

// Names of archives as the routes make them: 32 hexadecimal digits and ".zip".
bool isArchiveName(const QString& name);

// The archives in `folder`, partly written ones included, counted up to maxArchives + 1.
struct Held {
    qint64 bytes = 0; // as the disk takes them
    int count = 0;
};
Held held(const QString& folder);
// Removes the archives in `folder` last written `age` or more ago (all of them for 0): plain
// files of archive names only, never what a link leads to. The count removed.
int sweep(const QString& folder, std::chrono::seconds age);

// Who an archive was made for. Its name is all a download asks for, and names travel in URLs
// and browser histories: an archive opens only for the address that asked for it, one address
// keeps at most maxPerAddress waiting, and one still being written is never swept.
inline constexpr int maxPerAddress = 32;
// Whether `ip` may ask for one more archive now.
bool mayStart(const QString& ip);
// Whether the archive `name` was made for `ip`.
bool ownedBy(const QString& name, const QString& ip);
// The archive is gone: downloaded, swept or given up.
void forget(const QString& name);

// Holds `name` for `ip` while it is written; an archive that was not kept is forgotten at the
// end, a kept one waits for its download.
class Claim {
public:
    Claim(QString name, const QString& ip);
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    void keep() { kept = true; }

private:
    QString name;
    bool kept = false;
};

// Asked before every file and piece that goes into one archive. Once it says no, the archive
// is to be given up; why() says what stopped it, and it stays stopped.
class Watch {
public:
    Watch(const TCPClient* client, QString folder);

    // Whether `more` bytes may be added: not once the client has gone, nor when the archives
    // together would pass the bound or their count, nor when the disk would pass its
    // free-space reserve.
    bool mayAdd(qint64 more);
    const QString& why() const { return reason; }

    // Room kept beyond what the callers announce: the file's buffer, what the compressor holds
    // back, deflate's growth of data it cannot shrink and the closing directory.
    static constexpr qint64 slackBytes = 256 * 1024;
    // The cache and the disk are measured again once this much more was announced.
    static constexpr qint64 measureEvery = 1024 * 1024;

private:
    bool measure(qint64 more);
    bool stop(const QString& why);

    const TCPClient* client;
    QString folder;
    qint64 heldBytes = 0;      // at the last measurement
    qint64 sinceMeasured = -1; // announced since then; -1: never measured
    QString reason;
};

} // namespace ArchiveCache
