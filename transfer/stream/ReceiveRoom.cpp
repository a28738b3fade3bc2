/*
 * Decides whether received bytes may go to disk without eating into the reserve. RoomSink turns
 * each write into growth in whole blocks and asks take(), which judges it together with what was
 * granted since the last measurement; offer() measures anew for a whole announcement but sets
 * nothing aside for it. One lock guards the measurement and its running count, so concurrent
 * transfers draw on the same figures.
 */
#include "transfer/stream/ReceiveRoom.h"

#include "base/Config.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/Log.h"
#include "transfer/stream/TransferLog.h"

#include <QDir>

#include <cerrno>
#include <limits>

namespace {
// Adds without overflow: a negative `more` counts as 0, and the test subtracts from the maximum
// because sum + more could itself overflow.
qint64 plus(qint64 sum, qint64 more) {
    more = std::max<qint64>(more, 0);
    return sum > std::numeric_limits<qint64>::max() - more ? std::numeric_limits<qint64>::max()
                                                           : sum + more;
}
} // namespace

ReceiveRoom::ReceiveRoom(Measure measure, Setting setting)
    : measure(std::move(measure)), setting(std::move(setting)) {}

ReceiveRoom& ReceiveRoom::global() {
    static ReceiveRoom room(
        [] {
            const QString folder = QDir::cleanPath(config.filePath);
            return Measured{folder, platform::volumeSpace(folder)};
        },
        [] { return config.diskReserveMb.get(); });
    return room;
}

// The caller holds the lock. Bytes granted earlier drop out of the count, as the fresh figure
// replaces the one they were counted against.
void ReceiveRoom::measureNow() {
    last = measure();
    measured = true;
    sinceMeasured = 0;
    ++count;
}

DiskReserve::Room ReceiveRoom::offer(qint64 bytes) {
    const std::lock_guard<std::mutex> hold(lock);
    measureNow();
    return DiskReserve::roomOn(last.folder, last.space, setting(), bytes);
}

DiskReserve::Room ReceiveRoom::take(qint64 bytes) {
    const std::lock_guard<std::mutex> hold(lock);
    const bool due = !measured || sinceMeasured + bytes > measureEvery;
    if (due)
        measureNow();
    DiskReserve::Room room =
        DiskReserve::roomOn(last.folder, last.space, setting(), plus(sinceMeasured, bytes));
    // A refusal stands on a fresh measurement only: files may have gone meanwhile.
    if (!room && !due) {
        measureNow();
        // Only `bytes` is asked for now, since measureNow() has just set sinceMeasured to 0.
        room = DiskReserve::roomOn(last.folder, last.space, setting(), bytes);
    }
    if (room)
        sinceMeasured += bytes;
    return room;
}

long long ReceiveRoom::measurements() const {
    const std::lock_guard<std::mutex> hold(lock);
    return count;
}

qint64 announcedBytes(const std::vector<LFile*>& entries) {
    qint64 sum = 0;
    for (const LFile* e : entries) {
        qint64 listed = 0;
        for (const LFile& f : e->getFileList())
            listed = plus(listed, f.getFileSize());
        sum = plus(sum, std::max(e->getFileSize(), listed));
    }
    return sum;
}

namespace {
qint64 wholeBlocks(qint64 bytes) {
    return (bytes + ReceiveRoom::blockBytes - 1) / ReceiveRoom::blockBytes *
           ReceiveRoom::blockBytes;
}
} // namespace

int RoomSink::write(const char* data, int len) {
    if (cut)
        return -1;
    // The file's growth in whole blocks, as volumes store it: a folder of a million one-byte
    // files takes 4 GiB, and a file that comes in odd pieces takes no more than its size.
    const qint64 more = wholeBlocks(written + std::max(len, 0)) - wholeBlocks(written);
    const DiskReserve::Room room = this->room.take(more);
    if (!room) {
        cut = true;
        qCWarning(lcTransfer).noquote()
            << "received file" << TransferLog::quoted(name) << "stopped:" << room.why;
        errno = ENOSPC;
        return -1;
    }
    const int n = inner.write(data, len);
    // A short or failed write also sets `cut`, so later calls return -1 without asking the room or
    // touching the file.
    cut = n != len;
    if (n > 0)
        written += n;
    return n;
}
