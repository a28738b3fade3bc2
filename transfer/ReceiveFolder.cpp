/*
 * Creates the folders and files of a transfer below one receive folder without overwriting what is
 * there. A Dir holds the open descriptor of that folder; createFile and createFolder split the
 * relative name with parts, then reach each step from the descriptor before it, with flags that
 * make the kernel refuse a link on the way. firstFree picks the last name by trying to create it,
 * and numberedName supplies the variants. The NewFile handed back owns both its file and its
 * parent folder, which remove needs.
 */
#include "transfer/ReceiveFolder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ReceiveFolder {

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

bool NewFile::remove() const {
    // Works from the held parent descriptor, so a folder renamed meanwhile does not lead the
    // removal to another place; false without a parent.
    return parent && ::unlinkat(parent.get(), QFile::encodeName(leaf).constData(), 0) == 0;
}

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
    // Only a missing name goes on to mkdirat; a link or a file in its place ends here with an
    // empty Fd.
    if (fd || errno != ENOENT)
        return fd;
    if (::mkdirat(at, name.constData(), 0755) != 0 && errno != EEXIST)
        return Fd();
    return openFolderAt(at, name); // made here, or by a transfer that got there first
}

// Tries `name`, then its numbered variants, calling `attempt` with each until it succeeds
// (true) or fails for another reason than a taken name (errno not EEXIST).
template <class Attempt> std::optional<QString> firstFree(const QString& name, Attempt attempt) {
    if (attempt(name))
        return name;
    // `attempt` must leave errno as its failed call set it, since the choice to go on rests on it.
    if (errno != EEXIST)
        return std::nullopt;
    for (int i = 0; i < sequentialTries + randomTries; ++i) {
        // bounded() excludes its upper end, hence the second + 1: the random numbers run from
        // sequentialTries + 1 through highestNumber, and may repeat.
        const int n = i < sequentialTries ? i + 1
                                          : QRandomGenerator::global()->bounded(sequentialTries + 1,
                                                                                highestNumber + 1);
        const QString candidate = numberedName(name, n);
        if (attempt(candidate))
            return candidate;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

std::optional<QStringList> parts(const QString& relative) {
    const QString name = QString(relative).replace(QLatin1Char('\\'), QLatin1Char('/'));
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    // Checked after backslashes became slashes, so `C:\x` and `\x` are refused like `/x`, while
    // `docs\a//./b` passes as docs, a, b.
    if (name.startsWith(QLatin1Char('/')) || drive.match(name).hasMatch() ||
        name.toUtf8().size() > maxNameBytes)
        return std::nullopt;
    QStringList out;
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..") || QFile::encodeName(part).size() > maxComponentBytes)
            return std::nullopt;
        out << part;
    }
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

QString numberedName(const QString& name, int n) {
    const QString mark = QStringLiteral("(%1)").arg(n);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The number goes before the last dot: with n = 1, a.tar.gz becomes a.tar(1).gz and .profile
    // becomes (1).profile.
    if (dot < 0)
        return name + mark;
    return name.left(dot) + mark + name.mid(dot);
}

std::optional<Dir> Dir::open(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    QDir().mkpath(clean);
    // No O_NOFOLLOW here: the receive folder itself may be a link, unlike the folders below it.
    Fd fd(::open(QFile::encodeName(clean).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    return Dir(std::move(fd), clean);
}

std::optional<Dir> Dir::createFolder(const QString& name) const {
    const std::optional<QStringList> p = parts(name);
    if (!p || p->size() != 1)
        return std::nullopt;
    const auto chosen = firstFree(p->front(), [&](const QString& candidate) {
        return ::mkdirat(fd.get(), QFile::encodeName(candidate).constData(), 0755) == 0;
    });
    if (!chosen)
        return std::nullopt;
    Fd made = openFolderAt(fd.get(), QFile::encodeName(*chosen));
    if (!made)
        return std::nullopt;
    return Dir(std::move(made), joined(where, *chosen));
}

std::optional<NewFile> Dir::createFile(const QString& relative, bool makeFolders) const {
    const std::optional<QStringList> p = parts(relative);
    if (!p)
        return std::nullopt;
    // One descriptor per step, the one before closed: the walk costs the same whatever the
    // depth, and never holds copies of the prefixes.
    Fd step;
    int at = fd.get();
    QString folder = where;
    for (qsizetype i = 0; i + 1 < p->size(); ++i) {
        const QByteArray name = QFile::encodeName(p->at(i));
        Fd next = makeFolders ? enterOrMake(at, name) : openFolderAt(at, name);
        if (!next)
            return std::nullopt;
        // From the second step on, this closes the descriptor `at` still names, so `at` is set
        // again at once.
        step = std::move(next);
        at = step.get();
        folder = joined(folder, p->at(i));
    }
    Fd file;
    const auto chosen = firstFree(p->back(), [&](const QString& candidate) {
        int made;
        do {
            made = ::openat(at, QFile::encodeName(candidate).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        } while (made < 0 && errno == EINTR);
        file = Fd(made);
        return made >= 0;
    });
    if (!chosen)
        return std::nullopt;
    NewFile out;
    out.file = std::move(file);
    // For a name with no folders `step` is empty, and a duplicate of the Dir's descriptor lets the
    // NewFile outlive the Dir.
    out.parent = step ? std::move(step) : Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    out.leaf = *chosen;
    out.path = joined(folder, *chosen);
    return out;
}

} // namespace ReceiveFolder
