#pragma once

#include <QByteArray>
#include <QFileInfo>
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

    // A path in target's folder that does not exist yet: target itself, or its name with
    // "(n)" before the last "." (or at the end), n = 1..65534.
    static QString avoidDuplication(const QFileInfo& target);
    // Creates the folder and any missing parents; returns the path.
    static QString createMultipleFolders(const QString& path);
    // True when a name received from a peer, joined to a folder, stays inside that folder:
    // not empty, not absolute, and no ".." component that climbs out once cleaned.
    static bool staysInside(const QString& relativeName);

    // Offers "通过Corvane发送" on files and folders in the desktop's file managers, starting this
    // very executable, or takes the offer back. Failures are not reported: the menu is a
    // convenience and the program works without it.
    static void setFileAssociation(bool enable);
};
