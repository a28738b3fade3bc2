#include "web/MediaLibrary.h"

#include "http/ContentTypes.h"
#include "http/Request.h"
#include "http/Response.h"
#include "platform/FolderListing.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QStandardPaths>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace MediaLibrary {
namespace {

struct Index {
    std::map<int, QString> allMedias;
    std::map<int, MediaFolder> mediaFolders;
};

// The published index never changes: readers take the lock only to share it. Neither is ever
// destroyed, because the detached scan thread may still publish while the process exits.
std::mutex& indexLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::shared_ptr<const Index>& publishedIndex() {
    static auto* index = new std::shared_ptr<const Index>(std::make_shared<Index>());
    return *index;
}
std::shared_ptr<const Index> currentIndex() {
    std::lock_guard<std::mutex> hold(indexLock());
    return publishedIndex();
}

bool isIndexedSuffix(const QString& fileName) {
    static const QStringList suffixes = {"jpg", "png", "bmp", "jpeg"};
    return suffixes.contains(QFileInfo(fileName).suffix().toLower());
}

QString childPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// One walk within its limits. A folder's listing is let go before its sub-folders are walked,
// so that only the names still to visit are held, never a listing per level.
class Walk {
public:
    Walk(std::map<QString, QStringList>& map, const ScanLimits& limits)
        : map(map), limits(limits) {}

    void folder(const QString& path, int depth) {
        QStringList subfolders;
        {
            const auto items = platform::listFolder(path);
            if (!items)
                return;
            for (const platform::FolderItem& item : *items) {
                if (entries >= limits.maxEntries)
                    return;
                ++entries;
                const QString full = childPath(path, item.name);
                if (item.isFolder) {
                    if (depth < limits.maxDepth)
                        subfolders << full;
                } else if (isIndexedSuffix(item.name)) {
                    map[path].append(full);
                }
            }
        }
        for (const QString& sub : subfolders)
            folder(sub, depth + 1);
    }

private:
    std::map<QString, QStringList>& map;
    ScanLimits limits;
    long long entries = 0;
};

bool inside(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(childPath(folder, QString()));
}

// The video folders, then the picture folders; one that another covers (the same folder, or
// one below it, as when a user-dirs entry is the home folder) is walked once, through the other.
QStringList scanRoots() {
    const QStringList all = QStandardPaths::standardLocations(QStandardPaths::MoviesLocation) +
                            QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    QStringList canonical;
    for (const QString& root : all)
        canonical << QFileInfo(root).canonicalFilePath();
    QStringList roots;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (canonical[i].isEmpty())
            continue; // missing
        bool covered = false;
        for (qsizetype j = 0; j < all.size() && !covered; ++j)
            covered = j != i && !canonical[j].isEmpty() && inside(canonical[i], canonical[j]) &&
                      (canonical[i] != canonical[j] || j < i);
        if (!covered)
            roots << QDir::cleanPath(QFileInfo(all[i]).absoluteFilePath());
    }
    return roots;
}

// "index" as a decimal number; anything else, or a number outside 32 bits, is picture 0.
long long pictureNumber(const QString& text) {
    bool ok = false;
    const long long n = text.toLongLong(&ok);
    if (!ok || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return 0;
    return n;
}

// "folderIndex" as an integer: a fraction is cut off, a number past the range of any folder
// stays past it, and anything but a number is folder 0.
long long folderNumber(const QJsonValue& value) {
    constexpr long long none = std::numeric_limits<long long>::min();
    if (!value.isDouble())
        return 0;
    if (const long long whole = value.toInteger(none); whole != none)
        return whole;
    const double number = value.toDouble();
    return std::abs(number) < 9e18 ? static_cast<long long>(number) : none;
}

QJsonObject item(int count, int imgIndex, int index, bool isDirectory, const QString& name,
                 const QString& path) {
    // QJsonObject keeps its keys in character order, which is the order browsers expect.
    return {
        {"count", count},   {"imgIndex", imgIndex}, {"index", index}, {"isDirectory", isDirectory},
        {"isVideo", false}, {"name", name},         {"path", path}};
}

QJsonArray folderItems(const Index& index) {
    QJsonArray items;
    for (const auto& [number, folder] : index.mediaFolders) {
        const int count = int(folder.files.size());
        items.append(item(count, folder.files.front().index, number, true,
                          QFileInfo(folder.path).fileName() + "(" + QString::number(count) + ")",
                          folder.files.front().path));
    }
    return items;
}

QJsonArray pictureItems(const Index& index, long long folderNumber) {
    QJsonArray items;
    if (folderNumber != int(folderNumber))
        return items;
    const auto it = index.mediaFolders.find(int(folderNumber));
    if (it == index.mediaFolders.end())
        return items;
    for (const MediaFile& file : it->second.files)
        items.append(
            item(0, file.index, file.index, false, QFileInfo(file.path).fileName(), file.path));
    return items;
}

} // namespace

namespace {

// A scan is not waited for when the program quits (a large picture folder would hold the quit
// up), so what it touches is never destroyed: like the index, it outlives every thread.
struct Scans {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

Scans& scans() {
    static auto* state = new Scans;
    return *state;
}

} // namespace

void scanImages() {
    {
        std::lock_guard<std::mutex> hold(scans().mutex);
        ++scans().running;
    }
    std::thread([] {
        std::map<QString, QStringList> map;
        for (const QString& root : scanRoots())
            scanMovies(root, map);
        publish(map);
        std::lock_guard<std::mutex> hold(scans().mutex);
        --scans().running;
        scans().ended.notify_all();
    }).detach();
}

bool waitForScans(int ms) {
    std::unique_lock<std::mutex> hold(scans().mutex);
    return scans().ended.wait_for(hold, std::chrono::milliseconds(ms),
                                  [] { return scans().running == 0; });
}

void scanMovies(const QString& folder, std::map<QString, QStringList>& map) {
    scanMovies(folder, map, ScanLimits{});
}

void scanMovies(const QString& folder, std::map<QString, QStringList>& map,
                const ScanLimits& limits) {
    Walk(map, limits).folder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()), 0);
}

void publish(const std::map<QString, QStringList>& map) {
    auto next = std::make_shared<Index>();
    int picture = 0;
    int folderNumber = 0;
    for (const auto& [path, files] : map) {
        if (files.isEmpty())
            continue;
        MediaFolder folder{path, {}};
        for (const QString& file : files) {
            folder.files.push_back({picture, file});
            next->allMedias[picture++] = file;
        }
        next->mediaFolders[folderNumber++] = std::move(folder);
    }
    std::shared_ptr<const Index> old = std::move(next);
    std::lock_guard<std::mutex> hold(indexLock());
    publishedIndex().swap(old); // the old index goes when the last reader lets go of it
}

std::optional<QString> mediaPath(long long index) {
    if (index != int(index))
        return std::nullopt;
    const std::shared_ptr<const Index> current = currentIndex();
    const auto it = current->allMedias.find(int(index));
    if (it == current->allMedias.end())
        return std::nullopt;
    return it->second;
}

std::optional<MediaFolder> mediaFolder(long long index) {
    if (index != int(index))
        return std::nullopt;
    const std::shared_ptr<const Index> current = currentIndex();
    const auto it = current->mediaFolders.find(int(index));
    if (it == current->mediaFolders.end())
        return std::nullopt;
    return it->second;
}

bool isImageFile(const QString& path) {
    static const QStringList extensions = {"jpg", "jpeg", "png", "bmp", "gif"};
    return extensions.contains(path.mid(path.lastIndexOf(QLatin1Char('.')) + 1).toLower());
}

void media(Request* request, Response* response) {
    const QJsonObject body = QJsonDocument::fromJson(request->getRequestBody().toUtf8()).object();
    const long long folderIndex = folderNumber(body.value(QStringLiteral("folderIndex")));
    const std::shared_ptr<const Index> current = currentIndex();
    const QJsonArray items =
        folderIndex == -1 ? folderItems(*current) : pictureItems(*current, folderIndex);
    response->writeString(QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Compact)));
}

void imageLoad(Request* request, Response* response) {
    const std::optional<QString> path =
        mediaPath(pictureNumber(request->getPathParam(QStringLiteral("index"))));
    QImage thumbnail = path ? ThumbnailUtil::getThumnail(*path, 200, 200) : QImage();
    if (thumbnail.hasAlphaChannel()) {
        // JPEG has no transparency: clear parts show on white, as on the page, not black.
        QImage opaque(thumbnail.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter(&opaque).drawImage(0, 0, thumbnail);
        thumbnail = opaque;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (thumbnail.isNull() || !buffer.open(QIODevice::WriteOnly) ||
        !thumbnail.save(&buffer, "JPG", 100)) {
        response->write404();
        return;
    }
    response->writeBytes(bytes, ContentTypes::contentTypeMap().at(QStringLiteral("jpg")));
}

} // namespace MediaLibrary
