#include "transfer/LFile.h"

#include "transfer/CustomDataStream.h"

#include <QDir>
#include <QFileInfo>

#include <exception>
#include <functional>

namespace {

using NameOf = std::function<QString(const QFileInfo&)>;

// The walk behind both listings. A symbolic link to a folder is not entered: it could point
// back up the tree (an endless walk) or out of the folder the user picked. Links to files are
// sent with their target's content.
long long walk(std::vector<LFile>& out, long long total, const QString& dir, const NameOf& nameOf) {
    const QDir folder(dir);
    if (!folder.exists())
        return 0;
    const QFileInfoList entries = folder.entryInfoList(
        QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& info : entries) {
        if (info.isDir()) {
            if (!info.isSymLink())
                total += walk(out, 0, info.absoluteFilePath(), nameOf);
            continue;
        }
        if (!info.isFile())
            continue;
        LFile file;
        file.setFileName(nameOf(info));
        file.setPath(info.absoluteFilePath());
        file.setFileSize(info.size());
        out.push_back(file);
        total += info.size();
    }
    return total;
}

} // namespace

void LFile::setByteArray(const QByteArray& v) {
    byteArray = v;
    type = BYTE_ARRAY;
}

void LFile::setIsDirectory(bool v) {
    directory = v;
    if (v)
        fileType = FILE_TYPE_FOLDER;
}

CancelChannel& CancelChannel::operator=(const CancelChannel& o) {
    if (this != &o)
        set(o.get());
    return *this;
}

CustomDataStream* CancelChannel::get() const {
    std::lock_guard<std::mutex> hold(mutex);
    return stream;
}

void CancelChannel::set(CustomDataStream* s) {
    std::lock_guard<std::mutex> hold(mutex);
    stream = s;
}

bool CancelChannel::send(const QString& id) const {
    std::lock_guard<std::mutex> hold(mutex);
    if (!stream)
        return false;
    try {
        stream->writeString(id.toUtf8().toStdString());
        return true;
    } catch (const std::exception&) {
        // The connection is gone, so the sender stops on its own.
        return false;
    }
}

void LFile::cancelFileTransfer() {
    setNextStep(false);
    customDataStream.send(fileId);
}

long long LFile::findFileNew(std::vector<LFile>& out, long long total, const QString& dir,
                             const QString& root) {
    // Relative to the cleaned root, so a root given with a trailing "/" or as a relative path
    // names the files the same way.
    const QDir base(root);
    return walk(out, total, dir, [&base](const QFileInfo& info) {
        return base.relativeFilePath(info.absoluteFilePath());
    });
}

long long LFile::findFile(std::vector<LFile>& out, long long total, const QString& dir) {
    return walk(out, total, dir, [](const QFileInfo& info) { return info.fileName(); });
}
