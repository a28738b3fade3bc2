#include "platform/LocalSocket.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

QString localServerPath(const QString& name) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(name);
    return name; // Qt then places it in the temporary folder
}

} // namespace platform
