#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

// The benchmark's scratch folder under TMPDIR. Everything the run writes lives below it,
// including the homes of the copies (TMPDIR is pointed at it for the rest of the process), so
// one removal at the end leaves the disk as it was. Folders of runs that died are swept first.
class Workspace {
public:
    // Throws std::runtime_error with a readable reason when the disk holding TMPDIR has less
    // than needBytes free or the folder cannot be made.
    explicit Workspace(qint64 needBytes);
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    QString path(const QString& name) const { return dir->path() + "/" + name; }

private:
    static void sweepLeftovers(const QString& parent);

    std::unique_ptr<QTemporaryDir> dir;
};
