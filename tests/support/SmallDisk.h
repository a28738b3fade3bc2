#pragma once

#include <QDir>
#include <QProcess>
#include <QString>

// A small tmpfs mounted over a folder for the length of a test: a disk that fills up for real.
// Needs root; the program should run in a mount namespace of its own (in-netns.sh makes one),
// so that a test that dies leaves no mount behind.
struct SmallDisk {
    QString where;
    bool mounted = false;
    SmallDisk(const QString& folder, const QString& size) : where(folder) {
        QDir().mkpath(folder);
        mounted =
            QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder}) == 0;
    }
    ~SmallDisk() {
        if (mounted)
            QProcess::execute("umount", {"-l", where});
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
};
