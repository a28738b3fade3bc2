#include "transfer/stream/IOUtils.h"

#include <unistd.h>

IOUtils::IOUtils(const QString& path, QIODevice::OpenMode mode)
    : file(std::make_unique<QFile>(path)), filePath(path) {
    // Unbuffered: each write reaches the file at once, so a full disk shows in its result.
    // Buffered, a small file's bytes were written only by close(), whose failure nobody sees.
    file->open(mode | QIODevice::Unbuffered);
}

IOUtils::IOUtils(int fd, const QString& path, QIODevice::OpenMode mode)
    : file(std::make_unique<QFile>()), filePath(path) {
    if (fd >= 0 && !file->open(fd, mode | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        ::close(fd);
}

IOUtils::~IOUtils() {
    close();
}

bool IOUtils::isOpen() const {
    return file->isOpen();
}

bool IOUtils::deleteFile() {
    return file->remove();
}

long long IOUtils::setSeek(long long pos) {
    // Checked here so that a bad position or a file that failed to open gives -1 quietly
    // instead of a Qt warning.
    if (pos < 0 || !file->isOpen() || !file->seek(pos))
        return -1;
    position = pos;
    return position;
}

int IOUtils::read(void* buffer, int len) {
    if (len <= 0 || !buffer)
        return -3;
    if (!file->isReadable())
        return -1;
    const qint64 got = file->read(static_cast<char*>(buffer), len);
    if (got > 0)
        position += got;
    return static_cast<int>(got);
}

int IOUtils::write(const char* data, int len) {
    if (len <= 0 || !data)
        return -3;
    if (!file->isWritable())
        return -1;
    const qint64 put = file->write(data, len);
    if (put > 0)
        position += put;
    return static_cast<int>(put);
}

int IOUtils::write(const char* data, int offset, int len) {
    if (offset < 0)
        return -3;
    return write(data ? data + offset : nullptr, len);
}

long long IOUtils::getFileSize() {
    return file->size();
}

void IOUtils::close() {
    file->close();
}
