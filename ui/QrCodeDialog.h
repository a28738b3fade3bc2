#pragma once

#include <QDialog>
#include <QImage>

// The web address as a QR code that a phone's camera can open, with the address beneath it.
class QrCodeDialog : public QDialog {
    Q_OBJECT

public:
    explicit QrCodeDialog(const QString& address, QWidget* parent = nullptr);

    // The code of `text`, one pixel per module with a quiet zone of four modules; a null image
    // when the text cannot be encoded.
    static QImage encode(const QString& text);
};
