#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// The entries that send a chosen file or folder with the program: a Dolphin service menu, a
// Nemo action, a Nautilus script and a desktop entry that puts the program in "Open with"
// lists. They live in the user's data folder ($XDG_DATA_HOME, else ~/.local/share); a file
// manager that is not installed never reads its file.

// Writes every entry so that it starts `program` with the chosen paths. A name that is taken by
// a symbolic link or by anything but a plain file is left alone, so a link planted there never
// leads the write elsewhere. True when every entry was written.
bool writeFileManagerEntries(const QString& program);
// Removes the plain files at the entries' names, and nothing else.
void removeFileManagerEntries();
// The entries' paths: service menu, Nemo action, Nautilus script, desktop entry.
QStringList fileManagerEntryPaths();

} // namespace platform
