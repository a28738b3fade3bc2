#include "platform/FileManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Puts `folder` alone on PATH while it lives.
class OnlyOnPath {
public:
    explicit OnlyOnPath(const QString& folder) : saved(qgetenv("PATH")) {
        qputenv("PATH", QFile::encodeName(folder));
    }
    ~OnlyOnPath() { qputenv("PATH", saved); }
    OnlyOnPath(const OnlyOnPath&) = delete;
    OnlyOnPath& operator=(const OnlyOnPath&) = delete;

private:
    QByteArray saved;
};

// What the stand-in handler was started with, once it has written it (5 s at most).
QString argumentsSeen(const QString& file) {
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(file) && clock.elapsed() < 5000)
        QThread::msleep(20);
    QThread::msleep(50); // the short script writes its one line at once
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

} // namespace

// No file manager answers on the bus here: the folder that holds the item goes to the desktop's
// default handler, named so that a space or a '#' in it arrives whole; without a handler the
// call says it failed.
TEST(FileManager, WithoutAFileManagerTheFolderGoesToTheDefaultHandler) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus");
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString bin = work.filePath("bin"), seen = work.filePath("seen");
    const QString folder = work.filePath("a b#c");
    ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(folder));
    QFile script(bin + "/xdg-open");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#:$1\" > '%1'\n").arg(seen).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        OnlyOnPath path(bin);
        EXPECT_TRUE(platform::showInFileManager(folder + "/report 1.pdf"));
    }
    const QString arguments = argumentsSeen(seen);
    ASSERT_TRUE(arguments.startsWith("1:")) << arguments.toStdString();
    const QUrl url(arguments.mid(2));
    EXPECT_TRUE(url.isLocalFile()) << arguments.toStdString();
    EXPECT_EQ(url.toLocalFile(), folder);

    OnlyOnPath empty(work.filePath("nothing-here"));
    EXPECT_FALSE(platform::showInFileManager(folder + "/report 1.pdf"));
}
