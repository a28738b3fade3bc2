/*
 * Converts single file names between Qt text and the bytes the system uses, accepting a name only
 * if converting it back gives exactly the input.
 */
#include "platform/NativeNames.h"

#include <QFile>

namespace platform {

std::optional<QByteArray> nativeName(const QString& name) {
    QByteArray native = QFile::encodeName(name);
    // A slash would turn the name into a path.
    if (native.isEmpty() || native.contains('\0') || native.contains('/') ||
        QFile::decodeName(native) != name)
        return std::nullopt;
    return native;
}

std::optional<QString> nameText(const QByteArray& native) {
    QString text = QFile::decodeName(native);
    if (native.contains('\0') || QFile::encodeName(text) != native)
        return std::nullopt;
    return text;
}

bool mayBeMisread(const QString& listedName) {
    return listedName.contains(QChar::ReplacementCharacter);
}

} // namespace platform
