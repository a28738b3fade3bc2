/*
 * Decides whether a write fits on a volume: mayWrite measures the space and reads the current
 * setting, then roomOn turns both into a verdict without touching the disk.
 */
#include "base/DiskReserve.h"

#include "base/Config.h"
#include "platform/VolumeSpace.h"

#include <algorithm>

namespace DiskReserve {

qint64 reserveBytes(int settingMb, qint64 volumeSize) {
    if (settingMb == 0)
        return 0;
    if (settingMb > 0)
        return qint64(settingMb) << 20;
    // Dividing first keeps the product from overflowing. A 100 GiB volume reserves about 5 GiB;
    // below about 20 GiB the 1 GiB floor wins.
    return std::max(automaticFloorBytes, volumeSize / 100 * automaticPercent);
}

Room mayWrite(const QString& folder, qint64 bytes) {
    return roomOn(folder, platform::volumeSpace(folder), config.diskReserveMb, bytes);
}

Room roomOn(const QString& folder, const std::optional<platform::VolumeSpace>& space, int settingMb,
            qint64 bytes) {
    // An unmeasured volume refuses the write even when the setting asks for no reserve.
    if (!space)
        return {false, QStringLiteral("the free space of %1 cannot be measured").arg(folder)};
    const qint64 reserve = reserveBytes(settingMb, space->size);
    // Compared by subtraction: a size announced by a client may be near the largest number.
    if (bytes < 0 || space->available < reserve || bytes > space->available - reserve)
        return {false, QStringLiteral("%1 more bytes would leave less than the reserve of %2 bytes "
                                      "free in %3 (%4 bytes free)")
                           .arg(bytes)
                           .arg(reserve)
                           .arg(folder)
                           .arg(space->available)};
    return {true, {}};
}

} // namespace DiskReserve
