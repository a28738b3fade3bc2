#pragma once

#include "base/Config.h"

#include <QDir>
#include <QDirIterator>
#include <QString>
#include <QTemporaryDir>

// A fresh receive folder, configured as the program's for the object's lifetime. It lies in a
// folder of its own (`outer`), so that a test can see whatever lands beside it, and that folder
// in a temporary one with room for the test's own files.
class ReceiveSandbox {
    QTemporaryDir dir; // first: the paths below are made from it

public:
    const QString outer = dir.path() + "/outer";
    const QString recv = outer + "/recv";

    ReceiveSandbox() {
        QDir().mkpath(recv);
        config.filePath = recv + "/";
    }
    ~ReceiveSandbox() { config.filePath = saved; }
    ReceiveSandbox(const ReceiveSandbox&) = delete;
    ReceiveSandbox& operator=(const ReceiveSandbox&) = delete;

    bool isValid() const { return dir.isValid() && QDir(recv).exists(); }
    // Empties the receive folder and removes whatever landed beside it.
    bool clear() const { return QDir(outer).removeRecursively() && QDir().mkpath(recv); }
    // Every file and folder in the sandbox that is not below the receive folder: what a
    // received name must never change.
    QStringList outsideRecv() const {
        QStringList out;
        QDirIterator it(dir.path(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path != recv && !path.startsWith(recv + "/"))
                out << QDir(dir.path()).relativeFilePath(path);
        }
        out.sort();
        return out;
    }
    // A path beside `outer`, for the test's own files.
    QString beside(const QString& name) const { return dir.path() + "/" + name; }

private:
    const QString saved = config.filePath;
};
