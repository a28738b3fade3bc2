#pragma once

#include "transfer/stream/Outcome.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class IOInter;

// A flag or counter that one thread sets while another reads it; copies take the value.
template <class T> class SharedValue {
public:
    SharedValue(T v = T()) : value(v) {}
    // noexcept, so that a vector of entries moves them when it grows instead of copying them.
    SharedValue(const SharedValue& o) noexcept : value(o.load()) {}
    SharedValue& operator=(const SharedValue& o) noexcept {
        value.store(o.load(), std::memory_order_relaxed);
        return *this;
    }
    T load() const { return value.load(std::memory_order_relaxed); }
    void store(T v) { value.store(v, std::memory_order_relaxed); }

private:
    std::atomic<T> value;
};

// An outcome that one thread sets while another reads it; copies take the outcome.
class SharedOutcome {
public:
    SharedOutcome() = default;
    // noexcept, so that a growing list of entries moves them.
    SharedOutcome(const SharedOutcome& o) noexcept : outcome(o.get()) {}
    SharedOutcome& operator=(const SharedOutcome& o) noexcept;
    Outcome get() const;
    // Keeps the first failure given: it is the cause, what follows from it is not.
    void setFirst(const Outcome& o);

private:
    mutable std::mutex mutex;
    Outcome outcome;
};

class MTCPClient;
class CustomDataStream;

// The stream through which a cancel on the receiving side reaches the sender. The window
// cancels from its thread while the transfer's thread sets and clears the stream: the lock
// keeps a cancel from writing to a stream that is being cleared and freed. Copies take the
// pointer.
class CancelChannel {
public:
    CancelChannel() = default;
    // noexcept like SharedValue's, so that a growing list of entries moves them.
    CancelChannel(const CancelChannel& o) noexcept : stream(o.get()) {}
    CancelChannel& operator=(const CancelChannel& o) noexcept;
    CustomDataStream* get() const;
    // Waits for a cancel that is being written to the stream held before.
    void set(CustomDataStream* s);
    // Writes `id` to the stream when one is set; false when none is or the write failed.
    bool send(const QString& id) const;

private:
    mutable std::mutex mutex;
    CustomDataStream* stream = nullptr;
};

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
    void setIsDirectory(bool v);
    const QString& getUuid() const { return uuid; }
    void setUuid(const QString& v) { uuid = v; }
    MTCPClient* getMioUtil() const { return mioUtil; }
    void setMioUtil(MTCPClient* v) { mioUtil = v; }
    CustomDataStream* getCustomDataStream() const { return customDataStream.get(); }
    void setCustomDataStream(CustomDataStream* v) { customDataStream.set(v); }
    bool notCancelled() const { return nextStep.load(); }
    void setNotCancelled(bool v) { nextStep.store(v); }
    const std::vector<LFile>& getFileList() const { return fileList; }
    std::vector<LFile>& getFileList() { return fileList; }
    void setFileList(const std::vector<LFile>& v) { fileList = v; }
    void setFileList(std::vector<LFile>&& v) { fileList = std::move(v); }
    long long getMediaId() const { return mediaId; }
    void setMediaId(long long v) { mediaId = v; }
    TYPE getType() const { return type; }
    void setType(TYPE v) { type = v; }
    int getFileType() const { return fileType; }
    void setFileType(int v) { fileType = v; }
    int getProgress() const { return progress.load(); }
    void setProgress(int v) { progress.store(v); }
    // How the entry failed, for its card and the log; None while nothing went wrong. The
    // first outcome given is kept: it is the cause, what follows from it is not. Any side of a
    // transfer may give it, also one that holds the entry as const.
    Outcome getOutcome() const { return outcome.get(); }
    void setOutcome(const Outcome& o) const { outcome.setFirst(o); }
    void setOutcome(Outcome::Kind kind, const QString& detail = QString()) const {
        setOutcome(Outcome::of(kind, detail));
    }
    // The outcome in the words of the entry's card; empty while nothing went wrong.
    QString getFailReason() const { return getOutcome().text(); }

    // Marks the entry cancelled (by the user here, unless it failed before); on the receiving
    // side also asks the sender to stop it. False
    // when that request could not be written (the sender reads nothing more, or none is set).
    bool cancelFileTransfer();
    // Appends every file below dir, named by its path relative to root; returns total plus
    // their sizes, or 0 when dir does not exist. Empty folders leave no trace.
    static long long findFileNew(std::vector<LFile>& out, long long total, const QString& dir,
                                 const QString& root);
    // Told of each file as soon as the walk has appended it, so that a caller can describe the
    // files while the walk goes on.
    using FileFound = std::function<void(const LFile&)>;
    static long long findFileNew(std::vector<LFile>& out, long long total, const QString& dir,
                                 const QString& root, const FileFound& found);
    // The same walk, naming each file by its bare name.
    static long long findFile(std::vector<LFile>& out, long long total, const QString& dir);
    // One entry per path that exists, to send as it is (a folder is walked when it is sent);
    // empty and missing paths are left out. The caller owns the entries.
    static std::vector<LFile*> fromPaths(const QStringList& paths);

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
    CancelChannel customDataStream;
    SharedValue<bool> nextStep{true};
    std::vector<LFile> fileList;
    long long mediaId = -1;
    TYPE type = LOCAL_FILE;
    int fileType = FILE_TYPE_FILE;
    SharedValue<int> progress{0};
    mutable SharedOutcome outcome;
};

Q_DECLARE_METATYPE(LFile*)
