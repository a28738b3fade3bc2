#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

// Program-wide helpers that need no state. Each function stands alone, so the set grows by
// adding static members.
class mUtils {
public:
    mUtils() = delete;

    // AES-256/ECB/PKCS7 of the UTF-8 text under the UTF-8 key (zero-filled or cut to 32 bytes),
    // as lowercase hexadecimal.
    static QByteArray encMessage(const QString& text, const QString& key);
    // Inverse of encMessage; empty when the hex does not decode to whole blocks. A wrong key is
    // not detected and gives unreadable text.
    static QString decMessage(const QString& cipherText, const QString& key);

    // Keyless, position-keyed scrambling of buf[offset .. offset + length) in place, where
    // `position` is the file offset of buf[offset]. Chunks can be handled independently.
    static void encData(signed char* buf, int length, int offset, long long position);
    static void decData(signed char* buf, int length, int offset, long long position);

    // The value of `property` in the first rule for `selector` (both used as regular expression
    // text), as a colour; white when there is no such rule or property.
    // True when the desktop asks applications for a dark look.
    static bool isDarkMode();
    static QColor parseColorFromStyleSheet(QString styleSheet, const QString& selector,
                                           const QString& property);
};
