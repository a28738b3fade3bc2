#include "transfer/stream/LFile.h"

#include "platform/FolderListing.h"
#include "transfer/stream/CustomDataStream.h"
#include "transfer/stream/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

static_assert(std::is_nothrow_move_constructible_v<LFile>,
              "a growing list of entries would copy every entry");

namespace {

QString joined(const QString& dir, const QString& name) {
    return dir.endsWith(u'/') ? dir + name : dir + u'/' + name;
}

// The walk behind both listings, over an absolute, clean `dir`. A file is named `prefix` + its
// name, its path relative to the walk's root, or its bare name when `bare`. Symbolic links to
// folders are not entered (see platform::listFolder); links to files are sent with their
// target's content.
long long walk(std::vector<LFile>& out, long long total, const QString& dir, const QString& prefix,
               bool bare, const LFile::FileFound& found) {
    const std::optional<std::vector<platform::FolderItem>> items = platform::listFolder(dir);
    if (!items)
        return 0;
    // Room for this folder's files at once, growing as push_back would: a tree of many small
    // folders must not reallocate once per folder.
    const size_t needed = out.size() + items->size();
    if (out.capacity() < needed)
        out.reserve(std::max(needed, 2 * out.capacity()));
    for (const platform::FolderItem& item : *items) {
        const QString path = joined(dir, item.name);
        if (item.isFolder) {
            total += walk(out, 0, path, bare ? prefix : prefix + item.name + u'/', bare, found);
            continue;
        }
        LFile file;
        file.setFileName(bare ? item.name : prefix + item.name);
        file.setPath(path);
        file.setFileSize(item.size);
        out.push_back(std::move(file));
        if (found)
            found(out.back());
        total += item.size;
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

SharedOutcome& SharedOutcome::operator=(const SharedOutcome& o) noexcept {
    if (this != &o) {
        const Outcome taken = o.get();
        std::lock_guard<std::mutex> hold(mutex);
        outcome = taken;
    }
    return *this;
}

Outcome SharedOutcome::get() const {
    std::lock_guard<std::mutex> hold(mutex);
    return outcome;
}

void SharedOutcome::setFirst(const Outcome& o) {
    std::lock_guard<std::mutex> hold(mutex);
    if (!outcome.failed())
        outcome = o;
}

CancelChannel& CancelChannel::operator=(const CancelChannel& o) noexcept {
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
    } catch (const std::exception& e) {
        // The connection is gone, so the sender stops on its own.
        qCDebug(lcTransfer) << "a cancel did not reach the sender:" << e.what();
        return false;
    }
}

bool LFile::cancelFileTransfer() {
    setOutcome(Outcome::Kind::CancelledHere);
    setNotCancelled(false);
    return customDataStream.send(fileId);
}

long long LFile::findFileNew(std::vector<LFile>& out, long long total, const QString& dir,
                             const QString& root) {
    return findFileNew(out, total, dir, root, {});
}

long long LFile::findFileNew(std::vector<LFile>& out, long long total, const QString& dir,
                             const QString& root, const FileFound& found) {
    // Relative to the cleaned root, so a root given with a trailing "/" or as a relative path
    // names the files the same way.
    const QString start = QDir(dir).absolutePath();
    const QString relative = QDir(root).relativeFilePath(start);
    const QString prefix = relative.isEmpty() || relative == u"." ? QString() : relative + u'/';
    return walk(out, total, start, prefix, false, found);
}

long long LFile::findFile(std::vector<LFile>& out, long long total, const QString& dir) {
    return walk(out, total, QDir(dir).absolutePath(), QString(), true, {});
}

std::vector<LFile*> LFile::fromPaths(const QStringList& paths) {
    std::vector<LFile*> entries;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        // Cleaned: a trailing "/" would leave the last component, the shown name, empty.
        const QFileInfo info(QDir::cleanPath(path));
        if (!info.exists())
            continue;
        auto* entry = new LFile;
        entry->setFileName(info.fileName());
        entry->setFileSize(info.isDir() ? 0 : info.size());
        entry->setPath(info.absoluteFilePath());
        entry->setIsDirectory(info.isDir());
        entries.push_back(entry);
    }
    return entries;
}
