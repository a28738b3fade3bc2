/*
 * Claims a scratch folder for one benchmark run, or throws. The folder's name carries a prefix and
 * the owner's pid, which the sweep at the next construction parses to tell dead runs from live
 * ones.
 */
#include "bench/Workspace.h"

#include <QDir>
#include <QRegularExpression>
#include <QStorageInfo>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <unistd.h>

namespace {
constexpr const char kPrefix[] = "corvane-bench-";

QString gib(qint64 bytes) {
    return QString::number(double(bytes) / double(1LL << 30), 'f', 1) + " GiB";
}
} // namespace

Workspace::Workspace(qint64 needBytes) {
    const QString parent = QDir::tempPath();
    // Sweeping before measuring lets the space held by dead runs count as free.
    sweepLeftovers(parent);
    const qint64 free = QStorageInfo(parent).bytesAvailable();
    if (free < needBytes)
        throw std::runtime_error(QString("only %1 free under %2; the benchmark needs about %3")
                                     .arg(gib(free), parent, gib(needBytes))
                                     .toStdString());
    // The pid in the name tells a later run whether the owner is still alive.
    dir = std::make_unique<QTemporaryDir>(
        QString("%1/%2%3-XXXXXX").arg(parent, kPrefix).arg(::getpid()));
    if (!dir->isValid())
        throw std::runtime_error("cannot create a scratch folder under " + parent.toStdString());
    qputenv("TMPDIR", QFile::encodeName(dir->path()));
}

void Workspace::sweepLeftovers(const QString& parent) {
    static const QRegularExpression ours(QString("^%1(\\d+)-").arg(kPrefix));
    const QStringList names = QDir(parent).entryList({QString(kPrefix) + "*"}, QDir::Dirs);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = ours.match(name);
        // A name without a pid, or a number too large for int, gives 0 and is left alone.
        const int pid = m.hasMatch() ? m.captured(1).toInt() : 0;
        // Signal 0 only probes: ESRCH means the process is gone, while EPERM means it lives under
        // another user, so its folder stays.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            QDir(parent + "/" + name).removeRecursively();
    }
}
