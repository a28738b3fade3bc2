#include "platform/FolderListing.h"

#include "platform/NativeNames.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace platform {
namespace {

struct Raw {
    std::string name;
    unsigned char type; // d_type; DT_UNKNOWN when the file system does not tell
    bool keep = false;
    bool isFolder = false;
    qint64 size = 0;
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// What a name in the folder is, from one stat that follows a link. Only a name whose type the
// file system does not tell needs a second look, to tell a folder from a link to one.
void examine(int dirFd, Raw& r) {
    struct stat st {};
    const bool mayBeLink = r.type == DT_LNK || r.type == DT_UNKNOWN;
    if (::fstatat(dirFd, r.name.c_str(), &st, mayBeLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return; // a link that leads nowhere, or gone since the listing
    if (S_ISREG(st.st_mode)) {
        r.keep = true;
        r.size = st.st_size;
        return;
    }
    if (!S_ISDIR(st.st_mode))
        return;
    // A folder reached through a link is left out; a real one has no link to look through.
    struct stat own {};
    if (r.type == DT_UNKNOWN && ::fstatat(dirFd, r.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(own.st_mode)) {
        r.keep = true;
        r.isFolder = true;
    }
}

// The one stat per file is most of a large folder's listing and waits on the kernel, not on
// this thread's work: from this many entries on, helper threads take all of it while this
// thread puts the names in order.
constexpr size_t kSharedFrom = 1024;
constexpr unsigned kMaxThreads = 4;

// Examines every pending entry; `meanwhile` runs on this thread in the meantime.
template <class Meanwhile>
void examineAll(int dirFd, const std::vector<Raw*>& pending, Meanwhile meanwhile) {
    if (pending.size() < kSharedFrom) {
        for (Raw* r : pending)
            examine(dirFd, *r);
        meanwhile();
        return;
    }
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    const size_t step = (pending.size() + threads - 1) / threads;
    const auto part = [&](size_t from) {
        const size_t to = std::min(pending.size(), from + step);
        for (size_t i = from; i < to; ++i)
            examine(dirFd, *pending[i]);
    };
    std::vector<std::jthread> helpers; // joined when they go
    for (unsigned t = 0; t < threads; ++t)
        helpers.emplace_back(part, t * step);
    meanwhile();
}

struct Named {
    QString name;
    QString key; // lower case, as QDir compares names ignoring case
    const Raw* raw;
};

// QDir::Name | QDir::IgnoreCase order. Names that differ only in case, which QDir leaves in no
// particular order, go by their code units. Reads only the names, which the helpers leave alone.
std::vector<Named> inNameOrder(const std::vector<Raw>& raw) {
    std::vector<Named> named;
    named.reserve(raw.size());
    for (const Raw& r : raw) {
        QString name = QFile::decodeName(QByteArray::fromStdString(r.name));
        QString key = name.toLower();
        named.push_back({std::move(name), std::move(key), &r});
    }
    std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
        const int byKey = a.key.compare(b.key);
        return byKey != 0 ? byKey < 0 : a.name < b.name;
    });
    return named;
}

} // namespace

std::optional<std::vector<FolderItem>> listFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    std::vector<FolderItem> items;
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(native.constData()));
    if (!dir)
        return items;
    std::vector<Raw> raw;
    while (const dirent* e = ::readdir(dir.get())) {
        if (e->d_name[0] == '.') // hidden, and "." and ".."
            continue;
        // A name whose bytes are no UTF-8 has no text that leads back to it: sent or shown, it
        // would name another file, or none.
        if (!nameText(QByteArray::fromRawData(e->d_name, qsizetype(::strlen(e->d_name)))))
            continue;
        raw.push_back({e->d_name, e->d_type});
    }
    std::vector<Raw*> pending;
    for (Raw& r : raw) {
        if (r.type == DT_DIR)
            r.keep = r.isFolder = true;
        else if (r.type == DT_REG || r.type == DT_LNK || r.type == DT_UNKNOWN)
            pending.push_back(&r);
    }
    std::vector<Named> named;
    examineAll(::dirfd(dir.get()), pending, [&] { named = inNameOrder(raw); });
    items.reserve(named.size());
    for (Named& n : named)
        if (n.raw->keep)
            items.push_back(
                {std::move(n.name), n.raw->isFolder, n.raw->isFolder ? 0 : n.raw->size});
    return items;
}

} // namespace platform
