#pragma once

#include "base/IOInter.h"

#include <QFile>
#include <QString>

#include <memory>

// A disk file opened at construction; owns its QFile.
class IOUtils : public IOInter {
public:
    IOUtils(const QString& path, QIODevice::OpenMode mode);
    // Takes over an open descriptor (closed with the object); `path` is what it names.
    IOUtils(int fd, const QString& path, QIODevice::OpenMode mode);
    ~IOUtils() override;

    bool isOpen() const;
    const QString& getFilePath() const { return filePath; }
    bool deleteFile();

    long long setSeek(long long pos) override;
    long long getSeek() override { return position; }
    int read(void* buffer, int len) override;      // -3 when len <= 0
    int write(const char* data, int len) override; // -3 when len <= 0
    int write(const char* data, int offset, int len);
    long long getFileSize() override;
    void close() override;

private:
    std::unique_ptr<QFile> file;
    QString filePath;
    long long position = 0;
};
