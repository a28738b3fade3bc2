#pragma once

#include <QString>

#include <stdexcept>
#include <string>
#include <utility>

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

// Why an upload was not stored, for the card and the log of the caller.
class UploadFailed : public std::runtime_error {
public:
    enum class Cause {
        BadName,    // a name no file may have
        Refused,    // the caller's check of the size said no
        NotCreated, // the folder or the file could not be made
        NotWritten, // a write failed
        ClientLeft, // the client stopped before the announced end
    };
    UploadFailed(Cause cause, int error, std::string why, QString name, long long size)
        : std::runtime_error("File upload failed"), cause(cause), error(error), why(std::move(why)),
          name(std::move(name)), size(size) {}
    Cause cause;
    int error;       // errno as the system left it, 0 when none applies
    std::string why; // the step that failed, for the log
    QString name;    // as the client gave it
    long long size;  // as the client announced it
};
