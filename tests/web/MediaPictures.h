#pragma once

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QString>

// Pictures that the media tests write, and what a thumbnail's bytes tell.

// A picture of one colour, with a darker band so that it is not trivially compressible;
// whether it was written. The format comes from `format`, not from the name.
inline bool writePicture(const QString& path, QSize size, QColor colour = QColor(200, 40, 40),
                         const char* format = "JPG") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter(&image).fillRect(0, 0, size.width() / 8, size.height(), colour.darker(110));
    return image.save(path, format, 90);
}

// The quantisation values of the first table of a JPEG stream; empty when it has none. A
// quality of 100 makes every value 1.
inline QByteArray firstQuantisationTable(const QByteArray& jpeg) {
    const qsizetype at = jpeg.indexOf("\xFF\xDB");
    if (at < 0 || jpeg.size() < at + 5 + 64)
        return {};
    if ((jpeg[at + 4] & 0xF0) != 0) // 16-bit values
        return {};
    return jpeg.mid(at + 5, 64);
}

// The bytes of a JPEG whose frame header claims width × height, keeping its small data.
inline QByteArray withDeclaredSize(QByteArray jpeg, int width, int height) {
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    if (sof < 0)
        return {};
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}
