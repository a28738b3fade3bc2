/*
 * Loads pictures at the pixel size a screen needs, and maps device kinds to picture paths.
 */
#include "widgets/Pictures.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace Pictures {

QPixmap scaled(const QString& path, int size, qreal devicePixelRatio) {
    const int pixels = static_cast<int>(std::lround(size * devicePixelRatio));
    QString source = path;
    const QSize plain = QImageReader(path).size();
    // Size 40 at ratio 2.0 needs 80 pixels, so a 64×64 plain picture sends the search to the
    // larger one; an unreadable size keeps the plain path.
    if (plain.isValid() && std::max(plain.width(), plain.height()) < pixels) {
        QString larger = path;
        larger.insert(larger.lastIndexOf(QLatin1Char('.')), QLatin1String("@2x"));
        if (QFile::exists(larger))
            source = larger;
    }
    QPixmap picture(source);
    if (picture.isNull())
        return picture;
    picture = picture.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Marks the 80 pixels as 40 logical ones; without this the picture would be drawn twice as
    // large.
    picture.setDevicePixelRatio(devicePixelRatio);
    return picture;
}

QString ofDeviceKind(int devMode) {
    switch (devMode) {
    case 1:
        return QStringLiteral(":/img/ic_phone.png");
    case 2:
        return QStringLiteral(":/img/ic_win.png");
    default:
        return QStringLiteral(":/img/ic_launcher_32.png");
    }
}

} // namespace Pictures
