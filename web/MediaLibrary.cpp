#include "web/MediaLibrary.h"

#include "http/Response.h"

// Placeholder bodies until the picture index lands: no pictures, no thumbnails.
namespace MediaLibrary {

void scanImages() {}
void scanMovies(const QString&, std::map<QString, QStringList>&) {}
void publish(const std::map<QString, QStringList>&) {}
std::optional<QString> mediaPath(long long) {
    return std::nullopt;
}
std::optional<MediaFolder> mediaFolder(long long) {
    return std::nullopt;
}
bool isImageFile(const QString&) {
    return false;
}
void media(Request*, Response* response) {
    response->writeString(QStringLiteral("[]"));
}
void imageLoad(Request*, Response* response) {
    response->write404();
}

} // namespace MediaLibrary

QImage ThumbnailUtil::getThumnail(const QString&, int, int) {
    return {};
}
