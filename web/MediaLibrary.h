#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

class Request;
class Response;

// One picture of the index: its number over the whole index and its absolute path.
struct MediaFile {
    int index = 0;
    QString path;
};

// A folder holding at least one indexed picture.
struct MediaFolder {
    QString path;
    std::vector<MediaFile> files;
};

// The pictures found in the user's standard video and picture folders, numbered once at
// start-up, for the picture view of the web page.
namespace MediaLibrary {

// Starts the one scan on a thread of its own and returns at once.
void scanImages();
// Whether every scan started has published its index within `ms` (a scan that ends after a
// caller published an index of its own would replace it).
bool waitForScans(int ms);
// How much of a tree one walk looks at, so that a huge tree cannot exhaust memory: entries
// past maxEntries are left out, and folders more than maxDepth levels below the start.
struct ScanLimits {
    long long maxEntries = 200000;
    int maxDepth = 64;
};

// Walks `folder`, adding every picture (by suffix, in lower case: jpg, png, bmp, jpeg) to
// map[its folder's absolute path], each folder's pictures in name order. Hidden and system
// entries are left out and links to folders are not followed.
void scanMovies(const QString& folder, std::map<QString, QStringList>& map);
void scanMovies(const QString& folder, std::map<QString, QStringList>& map,
                const ScanLimits& limits);
// Numbers `map` (ascending folder path, pictures in the order found) and publishes it as the
// index, replacing the one before.
void publish(const std::map<QString, QStringList>& map);

// Lookups in the published index; nothing before the scan has finished or for a number it
// does not hold.
std::optional<QString> mediaPath(long long index);
std::optional<MediaFolder> mediaFolder(long long index);

// True when the text after the last "." (the whole path without one), in lower case, is jpg,
// jpeg, png, bmp or gif.
bool isImageFile(const QString& path);

// "/media" (POST, {"folderIndex": n}) and "/imageload/*" (query "index").
void media(Request* request, Response* response);
void imageLoad(Request* request, Response* response);

} // namespace MediaLibrary

class ThumbnailUtil {
public:
    // The picture scaled to fit inside width × height (kept aspect ratio, smooth), or as it is
    // when either is -1; a null image when it is not a picture file or cannot be read.
    static QImage getThumnail(const QString& path, int width, int height);
};
