#include "web/WebFiles.h"

#include "base/Utils.h"
#include "http/Request.h"
#include "http/Response.h"
#include "platform/NativeNames.h"
#include "transfer/stream/IOUtils.h"
#include "web/ArchiveCache.h"
#include "web/Log.h"
#include "web/MediaLibrary.h"
#include "web/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace WebFiles {
namespace {

constexpr int kLevel = 6;
// Files are read in pieces far bigger than 1024 bytes: the archive is the same, and each piece
// costs a system call and a call into the compressor.
constexpr int kPiece = 1 << 20;
// What an entry adds besides its content: its local header and its record in the closing
// directory, each with the name and the ZIP64 sizes.
constexpr qint64 kEntryBytes = 256;
// An archive without entries: its closing directory alone.
constexpr qint64 kEmptyArchiveBytes = 128;

QString archivePath(const QString& name) {
    return archiveFolder() + QLatin1Char('/') + name;
}

struct NewArchive {
    QString name;
    QString path;
    ZipArchive zip;
};

// A new archive in the cache folder; a null one when it cannot be made there.
NewArchive openArchive() {
    NewArchive archive;
    archive.name = Utils::getUUID() + QStringLiteral(".zip");
    archive.path = archivePath(archive.name);
    QDir().mkpath(archiveFolder());
    archive.zip.reset(zip_open(QFile::encodeName(archive.path).constData(), kLevel, 'w'));
    return archive;
}

// An entry name never climbs out of the folder it is unpacked into.
bool climbsOut(const QString& name) {
    return QDir::isAbsolutePath(name) || name == QLatin1String("..") ||
           name.startsWith(QLatin1String("../"));
}

// The buffer files are read through, and who is asked before anything goes in.
struct Writer {
    std::vector<char> piece = std::vector<char>(kPiece);
    const MayAdd& mayAdd;
    bool allows(qint64 more) const { return !mayAdd || mayAdd(more); }
};

bool addFile(zip_t* zip, const QString& entryName, const QString& path, Writer& writer) {
    const QByteArray name = entryName.toUtf8();
    if (!writer.allows(kEntryBytes + 2 * name.size()) || zip_entry_open(zip, name.constData()) != 0)
        return false;
    bool written = true;
    std::vector<char>& piece = writer.piece;
    IOUtils file(path, QIODevice::ReadOnly);
    for (int n = file.read(piece.data(), int(piece.size())); n > 0;
         n = file.read(piece.data(), int(piece.size()))) {
        if (!writer.allows(n) || zip_entry_write(zip, piece.data(), std::size_t(n)) != 0) {
            written = false;
            break;
        }
    }
    file.close();
    return zip_entry_close(zip) == 0 && written;
}

// Every file below `folder`, by a walk that never goes through a link to a folder: a link that
// leads back up the tree would otherwise make the archive endless.
bool addFolder(zip_t* zip, const QString& folder, const QString& entryName, Writer& writer) {
    std::vector<std::pair<QString, QString>> pending{{folder, entryName}};
    while (!pending.empty()) {
        const auto [path, name] = std::move(pending.back());
        pending.pop_back();
        const QFileInfoList entries = QDir(path).entryInfoList(
            QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo& entry : entries) {
            if (platform::mayBeMisread(entry.fileName()))
                continue; // read by its text, it would be another file
            const QString inner =
                name.isEmpty() ? entry.fileName() : name + QLatin1Char('/') + entry.fileName();
            if (entry.isDir() && !entry.isSymLink())
                pending.emplace_back(entry.absoluteFilePath(), inner);
            else if (entry.isFile() && !addFile(zip, inner, entry.absoluteFilePath(), writer))
                return false;
        }
    }
    return true;
}

QString parentOf(const QString& path) {
    return QFileInfo(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).absolutePath();
}

// The archive as the answer, never a file reached through a link nor anything but a plain file
// (a pipe would hold the connection forever): the name must be a plain file before it is opened,
// and what was opened must be that file. False when there is no such archive.
bool sendArchive(const QString& path, Response* response) {
    const QByteArray native = QFile::encodeName(path);
    struct stat named {};
    struct stat opened {};
    QFile file(path); // opened by name, which gives the answer its content type
    if (::lstat(native.constData(), &named) != 0 || !S_ISREG(named.st_mode) ||
        !file.open(QIODevice::ReadOnly) || ::fstat(file.handle(), &opened) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        response->write404();
        return false;
    }
    response->writeFile(file);
    return true;
}

// One path the browser picked: a file under its own name, a folder under its own name with
// everything below it. std::nullopt when it was added; otherwise the text of the 500 answer
// (empty when the archive could not be written).
std::optional<QString> addPicked(zip_t* zip, const QString& path, const MayAdd& mayAdd) {
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("路径不存在");
    if (!info.isFile() && !info.isDir())
        return QStringLiteral("不支持的文件类型");
    const QString base = info.isFile() ? info.absolutePath() : parentOf(path);
    return composeZip(zip, base, path, mayAdd) ? std::nullopt : std::optional<QString>(QString());
}

// A media folder's pictures under the folder's name, or one picture under its file name; a
// number the index does not hold adds nothing. False when the archive could not be written.
bool addMedia(zip_t* zip, const QJsonObject& item, const MayAdd& mayAdd) {
    const qint64 index = item.value(QStringLiteral("index")).toInteger(0);
    if (!item.value(QStringLiteral("isDirectory")).toBool(false)) {
        const std::optional<QString> picture = MediaLibrary::mediaPath(index);
        return !picture || composeZip(zip, QFileInfo(*picture).absolutePath(), *picture, mayAdd);
    }
    const std::optional<MediaFolder> folder = MediaLibrary::mediaFolder(index);
    if (!folder)
        return true;
    const QString base = parentOf(folder->path);
    for (const MediaFile& picture : folder->files)
        if (!composeZip(zip, base, picture.path, mayAdd))
            return false;
    return true;
}

// Closes the archive and answers its name. A failed one is deleted instead, since the browser
// never learns its name and nobody would fetch it, and the answer is 500 with `failure`.
void finish(NewArchive& archive, ArchiveCache::Claim& claim, Response* response,
            const std::optional<QString>& failure) {
    archive.zip.reset();
    if (!failure) {
        claim.keep();
        writeJson(response, {{"tempFile", archive.name}});
        return;
    }
    qCWarning(lcWeb).noquote() << "archive" << archive.name << "failed:"
                               << (failure->isEmpty() ? QStringLiteral("it could not be written")
                                                      : *failure);
    QFile::remove(archive.path);
    if (failure->isEmpty())
        response->write500();
    else
        response->write500(*failure);
}

} // namespace

bool composeZip(zip_t* zip, const QString& base, const QString& path, const MayAdd& mayAdd) {
    const QFileInfo info(path);
    if (!info.isFile() && !info.isDir())
        return true;
    QString name = QDir(base).relativeFilePath(QDir::cleanPath(info.absoluteFilePath()));
    if (name == QLatin1String(".")) // a folder that is the base itself: its entries at the top
        name.clear();
    // Only a base that does not hold the path gets here.
    if (climbsOut(name) || (info.isFile() && name.isEmpty()))
        name = info.fileName();
    Writer writer{.mayAdd = mayAdd};
    return info.isFile() ? addFile(zip, name, path, writer) : addFolder(zip, path, name, writer);
}

namespace {

// What both archive routes begin with: room for one more archive of this address, the watch
// that stops it when its client leaves or it would pass the cache's bounds, and the archive
// itself, held for that address. Null, with the failure answered, when there is none.
struct Building {
    explicit Building(Request* request) : watch(request->getTcpClient(), archiveFolder()) {}
    ArchiveCache::Watch watch;
    MayAdd mayAdd = [this](qint64 more) { return watch.mayAdd(more); };
    NewArchive archive;
    std::optional<ArchiveCache::Claim> claim;
};

std::unique_ptr<Building> startArchive(Request* request, Response* response) {
    if (!ArchiveCache::mayStart(request->getClientIP())) {
        response->write500();
        return nullptr;
    }
    auto building = std::make_unique<Building>(request);
    if (building->mayAdd(kEmptyArchiveBytes))
        building->archive = openArchive();
    if (!building->archive.zip) {
        response->write500();
        return nullptr;
    }
    building->claim.emplace(building->archive.name, request->getClientIP());
    return building;
}

} // namespace

void compressFiles(Request* request, Response* response) {
    const QJsonArray list = bodyObject(request).value(QStringLiteral("list")).toArray();
    const std::unique_ptr<Building> b = startArchive(request, response);
    if (!b)
        return;
    std::optional<QString> failure;
    for (auto it = list.begin(); it != list.end() && !failure; ++it)
        failure = addPicked(b->archive.zip.get(), it->toString(), b->mayAdd);
    finish(b->archive, *b->claim, response, failure);
}

void compressMedias(Request* request, Response* response) {
    const QJsonArray list = bodyObject(request).value(QStringLiteral("list")).toArray();
    const std::unique_ptr<Building> b = startArchive(request, response);
    if (!b)
        return;
    bool written = true;
    for (auto it = list.begin(); it != list.end() && written; ++it)
        written = addMedia(b->archive.zip.get(), it->toObject(), b->mayAdd);
    finish(b->archive, *b->claim, response,
           written ? std::nullopt : std::optional<QString>(QString()));
}

void downloadZipFile(Request* request, Response* response) {
    const QString name = request->getPathParam(QStringLiteral("tempFile"));
    // The route asks for no token, so nothing but an archive of ours is given out, and only to
    // the address it was made for.
    if (!ArchiveCache::isArchiveName(name) ||
        !ArchiveCache::ownedBy(name, request->getClientIP())) {
        qCInfo(lcWeb).noquote() << "archive" << name << "is not one made for"
                                << request->getClientIP();
        response->write404();
        return;
    }
    const QString path = archivePath(name);
    // Also after a ranged answer: an archive is fetched once.
    if (sendArchive(path, response)) {
        QFile::remove(path);
        ArchiveCache::forget(name);
    }
}

} // namespace WebFiles
