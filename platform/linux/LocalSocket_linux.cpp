#include "platform/LocalSocket.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// A folder that this user alone controls: a real folder (not a link), owned by this user, that
// nobody else may write to or look into.
bool isPrivateFolder(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Without a runtime folder: "corvane-UID" in the temporary folder, made private. Someone else
// may have made it first, or loosened it: then the configuration folder in the user's home.
QString privateFolder() {
    const QString folder =
        QDir(QDir::tempPath()).filePath(QStringLiteral("corvane-%1").arg(::getuid()));
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    if (isPrivateFolder(folder))
        return folder;
    const QString home = QDir::home().filePath(QStringLiteral(".Corvane"));
    QDir().mkpath(home);
    ::chmod(QFile::encodeName(home).constData(), 0700);
    return home;
}

} // namespace

QString localServerPath(const QString& name) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(name);
    return QDir(privateFolder()).filePath(name);
}

} // namespace platform
