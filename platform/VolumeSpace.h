#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace platform {

// The volume that holds a folder, in bytes.
struct VolumeSpace {
    qint64 available = 0; // what a program without privileges may still write
    qint64 size = 0;      // the whole volume
};

// The volume of `path`, or of its nearest existing parent while it is not there yet (a folder
// about to be made); nothing when the system cannot measure it.
std::optional<VolumeSpace> volumeSpace(const QString& path);

} // namespace platform
