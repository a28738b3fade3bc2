#pragma once

#include <QString>

namespace platform {

// Opens the file manager on the folder that holds `path`, with the item selected where the
// file manager can do that (the freedesktop FileManager1 interface on the session bus); else
// the folder is opened with the desktop's default handler. False when neither worked.
bool showInFileManager(const QString& path);

} // namespace platform
