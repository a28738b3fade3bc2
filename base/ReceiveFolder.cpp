#include "base/ReceiveFolder.h"

#include "platform/NativeNames.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ReceiveFolder {

namespace {
QString joined(const QString& folder, const QString& name);
} // namespace

namespace LiveParts {
void add(const PartId& part);
void drop(const PartId& part);
void release(const PartId& part);
} // namespace LiveParts

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd >= 0)
        ::close(fd);
}

int Fd::release() {
    const int was = fd;
    fd = -1;
    return was;
}

NewFile::NewFile(NewFile&& other) noexcept
    : file(std::move(other.file)), parent(std::move(other.parent)), leaf(std::move(other.leaf)),
      leafNative(std::move(other.leafNative)), path(std::move(other.path)),
      partNative(std::move(other.partNative)), folder(std::move(other.folder)),
      wanted(std::move(other.wanted)), device(other.device), inode(other.inode),
      pending(std::exchange(other.pending, false)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        if (pending)
            remove();
        file = std::move(other.file);
        parent = std::move(other.parent);
        leaf = std::move(other.leaf);
        leafNative = std::move(other.leafNative);
        path = std::move(other.path);
        partNative = std::move(other.partNative);
        folder = std::move(other.folder);
        wanted = std::move(other.wanted);
        device = other.device;
        inode = other.inode;
        pending = std::exchange(other.pending, false);
    }
    return *this;
}

NewFile::~NewFile() {
    if (pending)
        remove();
}

bool NewFile::remove() {
    if (!parent)
        return false;
    // Only the file written: one put in its place meanwhile is not this program's to remove.
    const bool removed = isInPlace() && ::unlinkat(parent.get(), partNative.constData(), 0) == 0;
    if (pending)
        LiveParts::drop(id());
    pending = false;
    path = joined(folder, wanted.text); // what a failed entry's card names, as before
    return removed;
}

void NewFile::keep() {
    if (pending)
        LiveParts::release(id());
    pending = false;
}

PartId NewFile::id() const {
    return {folder, partNative, device, inode};
}

bool NewFile::isInPlace() const {
    struct stat st {};
    return parent &&
           ::fstatat(parent.get(), partNative.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_dev == device && st.st_ino == inode;
}

namespace {

// The part's bytes reach the disk before its name says it is whole: it is opened again by its
// name (no link followed) and must still be the file written.
bool flushPart(int parent, const QByteArray& name, dev_t device, ino_t inode) {
    Fd fd(::openat(parent, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0)
        return false;
    if (st.st_dev != device || st.st_ino != inode) {
        errno = ENOENT;
        return false;
    }
    return ::fdatasync(fd.get()) == 0;
}

// Renames without replacing anything. A file system that has no such rename gets a hard link
// and the removal of the part, which never replaces either.
bool renameNoReplace(int parent, const QByteArray& from, const QByteArray& to) {
    if (::renameat2(parent, from.constData(), parent, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::linkat(parent, from.constData(), parent, to.constData(), 0) != 0)
        return false;
    ::unlinkat(parent, from.constData(), 0);
    return true;
}

} // namespace

namespace {

constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Fd openFolderAt(int at, const QByteArray& name) {
    int fd;
    do {
        fd = ::openat(at, name.constData(), dirFlags);
    } while (fd < 0 && errno == EINTR);
    return Fd(fd);
}

// Enters the folder `name` in `at`, making it when missing; a link, a file or anything else
// that is not a plain folder fails.
Fd enterOrMake(int at, const QByteArray& name) {
    Fd fd = openFolderAt(at, name);
    if (fd || errno != ENOENT)
        return fd;
    if (::mkdirat(at, name.constData(), 0755) != 0 && errno != EEXIST)
        return Fd();
    return openFolderAt(at, name); // made here, or by a transfer that got there first
}

// The n-th numbered variant of a part, made on its text and on its bytes alike: "(n)" goes in
// before the last ".", which is one byte in both.
Part numbered(const Part& part, int n) {
    const QByteArray mark = QByteArray("(") + QByteArray::number(n) + ')';
    const qsizetype dot = part.native.lastIndexOf('.');
    QByteArray native =
        dot < 0 ? part.native + mark : part.native.left(dot) + mark + part.native.mid(dot);
    return {numberedName(part.text, n), std::move(native)};
}

// Tries `name`, then its numbered variants, calling `attempt` with each until it succeeds
// (true) or fails for another reason than a taken name (errno not EEXIST).
template <class Attempt> std::optional<Part> firstFree(const Part& name, Attempt attempt) {
    if (attempt(name))
        return name;
    if (errno != EEXIST)
        return std::nullopt;
    for (int i = 0; i < sequentialTries + randomTries; ++i) {
        const int n = i < sequentialTries ? i + 1
                                          : QRandomGenerator::global()->bounded(sequentialTries + 1,
                                                                                highestNumber + 1);
        Part candidate = numbered(name, n);
        if (attempt(candidate))
            return candidate;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

// The part's name of a file named `native`; a name too long for the suffix loses its end, as
// the record, not the part's name, says what it becomes.
QByteArray partName(const QByteArray& native) {
    const qsizetype room = maxComponentBytes - qsizetype(sizeof LiveParts::suffix - 1);
    return native.left(room) + LiveParts::suffix;
}

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

bool NewFile::commit() {
    if (!pending || !parent) {
        errno = ENOENT;
        return false;
    }
    if (!flushPart(parent.get(), partNative, device, inode)) {
        const int error = errno;
        remove();
        errno = error;
        return false;
    }
    const auto chosen = firstFree(wanted, [&](const Part& candidate) {
        return renameNoReplace(parent.get(), partNative, candidate.native);
    });
    if (!chosen) {
        const int error = errno;
        remove();
        errno = error;
        return false;
    }
    LiveParts::drop(id());
    pending = false;
    leaf = chosen->text;
    leafNative = chosen->native;
    path = joined(folder, chosen->text);
    return true;
}

namespace {

// A part that some system reads as "." or ".." once it has folded compatible forms ("．．", "‥")
// and dropped trailing dots and spaces (as Windows does with "..." or ". ."): only dots and
// spaces, at least one dot. No file a person sends is named like that.
bool readsAsDots(const QString& part) {
    const QString folded = part.normalized(QString::NormalizationForm_KC);
    return folded.contains(QLatin1Char('.')) &&
           std::all_of(folded.begin(), folded.end(),
                       [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char(' '); });
}

} // namespace

std::optional<std::vector<Part>> parts(const QString& relative) {
    const QString name = QString(relative).replace(QLatin1Char('\\'), QLatin1Char('/'));
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (name.startsWith(QLatin1Char('/')) || drive.match(name).hasMatch() ||
        name.toUtf8().size() > maxNameBytes)
        return std::nullopt;
    std::vector<Part> out;
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        std::optional<QByteArray> native = platform::nativeName(part);
        if (!native || readsAsDots(part) || part.contains(QChar::ReplacementCharacter) ||
            native->size() > maxComponentBytes)
            return std::nullopt;
        out.push_back({part, std::move(*native)});
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

QString numberedName(const QString& name, int n) {
    const QString mark = QStringLiteral("(%1)").arg(n);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return name + mark;
    return name.left(dot) + mark + name.mid(dot);
}

std::optional<Dir> Dir::open(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    QDir().mkpath(clean);
    Fd fd(::open(QFile::encodeName(clean).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    return Dir(std::move(fd), clean);
}

std::optional<Dir> Dir::createFolder(const QString& name) const {
    const std::optional<std::vector<Part>> p = parts(name);
    if (!p || p->size() != 1)
        return std::nullopt;
    const auto chosen = firstFree(p->front(), [&](const Part& candidate) {
        return ::mkdirat(fd.get(), candidate.native.constData(), 0755) == 0;
    });
    if (!chosen)
        return std::nullopt;
    Fd made = openFolderAt(fd.get(), chosen->native);
    if (!made)
        return std::nullopt;
    return Dir(std::move(made), joined(where, chosen->text));
}

std::optional<NewFile> Dir::createFile(const QString& relative, bool makeFolders) const {
    const std::optional<std::vector<Part>> p = parts(relative);
    if (!p)
        return std::nullopt;
    // One descriptor per step, the one before closed: the walk costs the same whatever the
    // depth, and never holds copies of the prefixes.
    Fd step;
    int at = fd.get();
    QString folder = where;
    for (size_t i = 0; i + 1 < p->size(); ++i) {
        const Part& part = (*p)[i];
        Fd next = makeFolders ? enterOrMake(at, part.native) : openFolderAt(at, part.native);
        if (!next)
            return std::nullopt;
        step = std::move(next);
        at = step.get();
        folder = joined(folder, part.text);
    }
    Fd file;
    QByteArray partNative;
    const auto chosen = firstFree(p->back(), [&](const Part& candidate) {
        partNative = partName(candidate.native);
        int made;
        do {
            made = ::openat(at, partNative.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        } while (made < 0 && errno == EINTR);
        file = Fd(made);
        return made >= 0;
    });
    if (!chosen)
        return std::nullopt;
    NewFile out;
    struct stat st {};
    if (::fstat(file.get(), &st) == 0) {
        out.device = st.st_dev;
        out.inode = st.st_ino;
    }
    out.file = std::move(file);
    out.parent = step ? std::move(step) : Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    out.folder = folder;
    out.wanted = p->back();
    out.partNative = std::move(partNative);
    out.leaf = QFile::decodeName(out.partNative);
    out.leafNative = out.partNative;
    out.path = joined(folder, out.leaf);
    out.pending = true;
    // Before the first byte: a crash from here on leaves a part the next start knows as its own.
    LiveParts::add(out.id());
    return out;
}

} // namespace ReceiveFolder
