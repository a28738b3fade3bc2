/*
 * Turns an address into a QR image with libqrencode and shows it above the selectable text. The
 * constructor calls encode, then enlarges its one-pixel modules for display.
 */
#include "ui/QrCodeDialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include <memory>
#include <qrencode.h>

namespace {
constexpr int quietZone = 4;
constexpr int shownSize = 240;
} // namespace

QImage QrCodeDialog::encode(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library choose the smallest size that fits. The deleter frees the code on
    // every return.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code)
        return {};
    const int side = code->width + 2 * quietZone;
    QImage image(side, side, QImage::Format_Mono);
    // Index 0 is white, so this also paints the quiet zone.
    image.fill(0);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    // Only the lowest bit of a module's byte says dark; the others describe its role.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                image.setPixel(x + quietZone, y + quietZone, 1);
    return image;
}

QrCodeDialog::QrCodeDialog(const QString& address, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("扫码打开网页"));
    auto* picture = new QLabel(this);
    const QImage code = encode(address);
    // Whole pixels per module keep the edges sharp for a camera.
    const int scale = code.isNull() ? 1 : qMax(1, shownSize / code.width());
    // A 25-module code is 33 wide with its border: 240 / 33 gives scale 7, a picture of 231
    // pixels.
    picture->setPixmap(QPixmap::fromImage(code.scaled(code.size() * scale)));
    picture->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(address, this);
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(picture);
    layout->addWidget(text);
}
