#pragma once

#include <QPixmap>
#include <QString>

namespace Pictures {

// The picture at `path` scaled to fit size × size logical pixels (aspect kept, smooth) for a
// screen of the given pixel ratio. The double-size rendering ("name@2x.png") is taken when the
// plain one would have to be enlarged. A missing picture gives a null pixmap.
QPixmap scaled(const QString& path, int size, qreal devicePixelRatio = 1.0);

// The picture of a device kind: 1 a phone, 2 a desktop, anything else the program's own.
QString ofDeviceKind(int devMode);

} // namespace Pictures
