/*
 * Holds what is known about one transfer entry: its names and sizes, the source of its content,
 * and the state that changes while it moves. FileServer fills entries from a header, attaches the
 * stream while one is being received, updates its progress, and detaches the stream before the
 * entry is released.
 */
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <vector>

class IOInter;
class MTCPClient;
class CustomDataStream;

// A file or folder on its way between this computer and another device. A value type: copies
// take the texts, the bytes and the whole folder list; the three pointers are borrowed and
// never freed by the entry.
class LFile {
public:
    enum TYPE { LOCAL_FILE = 0, BYTE_ARRAY = 1, IO_INTER = 2 };
    static constexpr int FILE_TYPE_MEDIA = 3001;
    static constexpr int FILE_TYPE_MEDIA2 = 3002;
    static constexpr int FILE_TYPE_FILE = 3003;
    static constexpr int FILE_TYPE_FOLDER = 3004;

    const QString& getFileId() const { return fileId; }
    void setFileId(const QString& v) { fileId = v; }
    const QByteArray& getByteArray() const { return byteArray; }
    // Also switches the type to BYTE_ARRAY, whereas setIoInter() leaves the type as it was.
    void setByteArray(const QByteArray& v);
    IOInter* getIoInter() const { return ioInter; }
    void setIoInter(IOInter* v) { ioInter = v; }
    const QString& getPath() const { return path; }
    void setPath(const QString& v) { path = v; }
    const QString& getFileName() const { return fileName; }
    void setFileName(const QString& v) { fileName = v; }
    long long getFileSize() const { return fileSize; }
    void setFileSize(long long v) { fileSize = v; }
    int getSubFileCount() const { return subFileCount; }
    void setSubFileCount(int v) { subFileCount = v; }
    bool isDirectory() const { return directory; }
    // True also sets the file type to FILE_TYPE_FOLDER; false leaves the file type as it is.
    void setIsDirectory(bool v);
    const QString& getUuid() const { return uuid; }
    void setUuid(const QString& v) { uuid = v; }
    MTCPClient* getMioUtil() const { return mioUtil; }
    void setMioUtil(MTCPClient* v) { mioUtil = v; }
    CustomDataStream* getCustomDataStream() const { return customDataStream; }
    void setCustomDataStream(CustomDataStream* v) { customDataStream = v; }
    // Starts as true; cancelFileTransfer() sets it to false before it writes to the stream.
    bool isNextStep() const { return nextStep; }
    void setNextStep(bool v) { nextStep = v; }
    const std::vector<LFile>& getFileList() const { return fileList; }
    std::vector<LFile>& getFileList() { return fileList; }
    void setFileList(const std::vector<LFile>& v) { fileList = v; }
    long long getMediaId() const { return mediaId; }
    void setMediaId(long long v) { mediaId = v; }
    TYPE getType() const { return type; }
    void setType(TYPE v) { type = v; }
    int getFileType() const { return fileType; }
    void setFileType(int v) { fileType = v; }
    // While receiving, the whole percent of the entry's bytes that have come; for a folder, of all
    // its files together.
    int getProgress() const { return progress; }
    void setProgress(int v) { progress = v; }

private:
    QString fileId;
    QByteArray byteArray;
    IOInter* ioInter = nullptr;
    QString path;
    QString fileName;
    long long fileSize = 0;
    int subFileCount = 0;
    bool directory = false;
    QString uuid;
    MTCPClient* mioUtil = nullptr;
    CustomDataStream* customDataStream = nullptr;
    bool nextStep = true;
    std::vector<LFile> fileList;
    long long mediaId = -1;
    TYPE type = LOCAL_FILE;
    int fileType = FILE_TYPE_FILE;
    int progress = 0;
};

// Lets the pointer travel in a QVariant or a queued signal. Only the pointer is copied, so the
// entry has to live until the receiver has handled it.
Q_DECLARE_METATYPE(LFile*)
