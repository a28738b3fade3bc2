#pragma once

#include "platform/VolumeSpace.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// The free space that the program's writes leave on a volume, by the setting disk_reserve_mb.
// Browser uploads, archives and received files all ask here before they write.
namespace DiskReserve {

// The automatic reserve: the larger of these.
inline constexpr qint64 automaticFloorBytes = qint64(1) << 30;
inline constexpr int automaticPercent = 5;

// The reserve on a volume of `volumeSize` bytes for the setting's value: negative is automatic,
// 0 none, otherwise that many MiB.
qint64 reserveBytes(int settingMb, qint64 volumeSize);

// Whether `bytes` more may be written into `folder` (or, while it is missing, its nearest
// existing parent) and still leave the reserve free; when not, `why` says so.
struct Room {
    bool allowed = false;
    QString why;
    explicit operator bool() const { return allowed; }
};
Room mayWrite(const QString& folder, qint64 bytes);
// The decision behind mayWrite, on a volume measured as `space` (nothing: it could not be) with
// the setting `settingMb`.
Room roomOn(const QString& folder, const std::optional<platform::VolumeSpace>& space, int settingMb,
            qint64 bytes);

} // namespace DiskReserve
