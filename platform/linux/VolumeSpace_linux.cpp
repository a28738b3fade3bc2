#include "platform/VolumeSpace.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <sys/statvfs.h>

namespace platform {

std::optional<VolumeSpace> volumeSpace(const QString& path) {
    QString at = QDir::cleanPath(QDir(path).absolutePath());
    // Each step drops one component, so the walk ends at "/" at the latest.
    for (;;) {
        struct statvfs fs {};
        if (::statvfs(QFile::encodeName(at).constData(), &fs) == 0) {
            const auto unit = qint64(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
            return VolumeSpace{qint64(fs.f_bavail) * unit, qint64(fs.f_blocks) * unit};
        }
        if ((errno != ENOENT && errno != ENOTDIR) || at == QLatin1String("/"))
            return std::nullopt;
        at = QDir::cleanPath(at + QStringLiteral("/.."));
    }
}

} // namespace platform
