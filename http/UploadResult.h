#pragma once

#include <QString>

// A browser upload stored on disk.
class UploadResult {
public:
    const QString& getFilePath() const { return filePath; }
    void setFilePath(const QString& value) { filePath = value; }
    const QString& getFileName() const { return fileName; }
    void setFileName(const QString& value) { fileName = value; }
    long long getFileSize() const { return fileSize; }
    void setFileSize(long long value) { fileSize = value; }

private:
    QString filePath;
    QString fileName;
    long long fileSize = 0;
};
