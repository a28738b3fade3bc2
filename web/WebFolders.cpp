#include "web/WebFiles.h"

#include "base/ReceiveFolder.h"
#include "platform/NativeNames.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <sys/stat.h>

namespace WebFiles {
namespace {

QJsonObject item(bool isDirectory, bool isFile, qint64 length, const QString& name,
                 const QString& path, const QJsonValue& time) {
    return {{"isDirectory", isDirectory},
            {"isFile", isFile},
            {"length", length},
            {"name", name},
            {"path", path},
            {"time", time}};
}

QJsonObject backItem(const QString& path) {
    return item(true, false, 0, QStringLiteral("..."), path, 0);
}

// A part this program is writing now; a user's own "x.part" is listed as any file.
bool isLivePart(const QFileInfo& entry) {
    struct stat st {};
    return entry.fileName().endsWith(QLatin1String(ReceiveFolder::LiveParts::suffix)) &&
           ::lstat(QFile::encodeName(entry.absoluteFilePath()).constData(), &st) == 0 &&
           ReceiveFolder::LiveParts::isLive(st.st_dev, st.st_ino);
}

// One level only: a link to a folder shows as the folder it leads to, and nothing walks into
// it here, so a link that loops back up cannot make the listing endless. Without QDir::Hidden
// and QDir::System, names starting with "." and devices, pipes, sockets and dangling links stay
// out.
void listDirectory(const QString& folder, QJsonArray& list) {
    QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Folders first, each group by name comparing character codes ('B.txt' before 'a.txt').
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        if (a.isDir() != b.isDir())
            return a.isDir();
        return a.fileName() < b.fileName();
    });
    for (const QFileInfo& entry : entries) {
        if (platform::mayBeMisread(entry.fileName()))
            continue; // its path would fetch another file, or none
        if (isLivePart(entry))
            continue; // a received file still coming: not yet a file to fetch
        const bool isDir = entry.isDir();
        list.append(item(isDir, entry.isFile(), isDir ? 0 : entry.size(), entry.fileName(),
                         entry.absoluteFilePath(),
                         entry.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    }
}

} // namespace

// Linux has one root: "/" lists the entries of the root folder where Windows lists its drives,
// and moving up from it stays there.
void files(Request* request, Response* response) {
    const QJsonObject body = bodyObject(request);
    QString path = body.value(QStringLiteral("path")).toString();
    if (body.value(QStringLiteral("isBack")).toBool()) {
        QDir dir(path);
        path = dir.cdUp() ? dir.absolutePath() : QStringLiteral("/");
    }
    QJsonArray list{backItem(path)};
    listDirectory(path, list);
    writeJson(response, {{"list", list}, {"path", path}});
}

} // namespace WebFiles
