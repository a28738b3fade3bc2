#pragma once

#include "base/DiskReserve.h"
#include "base/IOInter.h"
#include "platform/VolumeSpace.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class LFile;

// The free space that received files leave on the receive folder's volume (the setting
// disk_reserve_mb, DiskReserve). Both receivers ask here: an offer before it is answered, and
// every write of every transfer while the entries come. A write is measured against the last
// measurement of the volume less what all transfers wrote since; the volume is measured again
// once measureEvery bytes went, so a receive costs one statvfs per 8 MiB, not one a chunk.
class ReceiveRoom {
public:
    static constexpr qint64 measureEvery = qint64(8) << 20;
    // A received file is counted in blocks of this size.
    static constexpr qint64 blockBytes = 4096;

    // The folder whose volume is measured, and that volume now (nothing: not measurable).
    struct Measured {
        QString folder;
        std::optional<platform::VolumeSpace> space;
    };
    using Measure = std::function<Measured()>;
    using Setting = std::function<int()>; // disk_reserve_mb as it is now

    ReceiveRoom(Measure measure, Setting setting);
    // The receive folder (config.filePath) under the configured reserve, for every receiver.
    static ReceiveRoom& global();

    // Whether an offer that announces `bytes` leaves the reserve free; measured afresh.
    DiskReserve::Room offer(qint64 bytes);
    // Whether `bytes` more may be written now; when so they are counted as written.
    DiskReserve::Room take(qint64 bytes);
    // How often the volume was measured (for the figures of tests and benchmarks).
    long long measurements() const;

private:
    void measureNow();

    mutable std::mutex lock;
    Measure measure;
    Setting setting;
    Measured last;
    bool measured = false;
    qint64 sinceMeasured = 0;
    long long count = 0;
};

// The bytes an offer announces: every entry's size, a folder's at least the sum of the files
// it lists (a sender may claim a small total for large files). Negative sizes count as none;
// the sum stops at the largest number.
qint64 announcedBytes(const std::vector<LFile*>& entries);

// A received file's sink that asks the room before every write for what the file grows by, in
// whole blocks: a write that would take the reserve fails as a full disk does (-1, errno
// ENOSPC), so both receivers end the entry as they end one the disk could not take. Does not
// own the file.
class RoomSink : public IOInter {
public:
    RoomSink(IOInter& file, ReceiveRoom& room, QString name)
        : inner(file), room(room), name(std::move(name)) {}

    long long setSeek(long long pos) override { return inner.setSeek(pos); }
    long long getSeek() override { return inner.getSeek(); }
    int read(void* buffer, int len) override { return inner.read(buffer, len); }
    int write(const char* data, int len) override;
    long long getFileSize() override { return inner.getFileSize(); }
    void close() override { inner.close(); }

    // Whether a write failed: the room refused it, or the file took less than it was given.
    bool failed() const { return cut; }

private:
    IOInter& inner;
    ReceiveRoom& room;
    QString name;
    qint64 written = 0;
    bool cut = false;
};
