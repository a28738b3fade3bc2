#include "web/MediaLibrary.h"

#include <QImageReader>

namespace {
// A small file can declare a huge picture: one that claims more pixels than any camera makes
// is refused before decoding, and no decoder may allocate more than this for one image.
constexpr qint64 kMaxPixels = 100'000'000;
constexpr int kAllocationLimitMb = 512;
// Inside width × height with the picture's proportions, but never thinner than one pixel, so
// that a long thin picture still has a thumbnail.
QSize fitted(const QSize& size, int width, int height) {
    return size.scaled(width, height, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}
} // namespace

QImage ThumbnailUtil::getThumnail(const QString& path, int width, int height) {
    if (!MediaLibrary::isImageFile(path))
        return {};
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(kAllocationLimitMb);
    // Phones store pictures as the sensor saw them and say how to turn them.
    reader.setAutoTransform(true);
    const QSize declared = reader.size();
    if (declared.isValid() && qint64(declared.width()) * declared.height() > kMaxPixels)
        return {};
    const bool scale = width != -1 && height != -1;
    // JPEG then decodes at the smallest eighth of its size that is not below the thumbnail
    // (a camera picture at 1/8) and smooths that down to the exact size: most of the speed.
    if (scale && !declared.isEmpty())
        reader.setScaledSize(fitted(declared, width, height));
    QImage image = reader.read();
    if (image.isNull() || !scale)
        return image;
    const QSize size = fitted(image.size(), width, height);
    if (image.size() == size)
        return image;
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
