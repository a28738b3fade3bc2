#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A name in a folder as a text and as the bytes the system is handed. The two are only the same
// name when one turns into the other and back unchanged: a NUL ends the name the system sees, a
// lone surrogate or bytes that are not UTF-8 turn into another text or other bytes. Every name
// that comes from outside, or is read from the disk to be handed back later, goes through here.
namespace platform {

// The exact bytes for the one name `name` (no separator in it), only when the system reads them
// as that name and nothing else: not empty, no NUL, no "/", and read back as the same text.
std::optional<QByteArray> nativeName(const QString& name);

// The text of a name the system gave, only when that text hands back the very same bytes.
std::optional<QString> nameText(const QByteArray& native);

// Whether a name that a Qt listing gave may stand for other bytes: the listing puts U+FFFD where
// a name's bytes are no UTF-8, and that text leads to another file or to none. Such entries are
// left out of what is shown or packed, as a name written with U+FFFD itself cannot be told apart.
bool mayBeMisread(const QString& listedName);

} // namespace platform
