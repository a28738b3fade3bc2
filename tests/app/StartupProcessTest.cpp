// Starts the real program the way a user does: first and second starts, crashes, hand-off.
#include "app/HandOff.h"
#include "ui/CorvaneWindow.h"

#include "support/Sandbox.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>

#include <memory>

namespace {
constexpr int startMs = 15000;

class Copy {
public:
    explicit Copy(const Sandbox& box, const QStringList& args = {}) {
        proc.setProcessEnvironment(box.env());
        proc.setProgram(CORVANE_BINARY);
        proc.setArguments(args);
        proc.setWorkingDirectory(box.tmp());
        proc.start();
        proc.waitForStarted(startMs);
    }
    ~Copy() {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(startMs);
        }
    }
    // Exit code of a copy expected to end by itself, or -1000 if it is still running.
    int waitExit(int ms = startMs) {
        if (!waitUntil([this] { return proc.state() == QProcess::NotRunning; }, ms))
            return -1000;
        return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -2000;
    }
    bool running() const { return proc.state() == QProcess::Running; }
    void kill() {
        proc.kill();
        proc.waitForFinished(startMs);
    }
    void quit() {
        proc.terminate();
        if (!proc.waitForFinished(startMs))
            kill();
    }

private:
    QProcess proc;
};

// A copy is serving once its local server accepts connections.
bool serving(const Sandbox& box) {
    return waitUntil(
        [&box] {
            QLocalSocket s;
            s.connectToServer(box.run() + "/" + HandOff::serverName);
            const bool ok = s.waitForConnected(200);
            s.abort();
            return ok;
        },
        startMs);
}

QString storedId(const Sandbox& box) {
    QSettings ini(box.home() + "/.Corvane/config.ini", QSettings::IniFormat);
    return ini.value("uniqueUUid").toString();
}

void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}
} // namespace

TEST(Startup, FirstStartCreatesSettingsAndReceiveFolderSecondKeepsId) {
    Sandbox box;
    {
        Copy first(box);
        ASSERT_TRUE(serving(box));
        first.quit();
    }
    QFile ini(box.home() + "/.Corvane/config.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ini.readAll());
    EXPECT_TRUE(
        QRegularExpression("^\\[General\\]\nuniqueUUid=[0-9a-f]{32}\n$").match(text).hasMatch())
        << text.toStdString();
    EXPECT_TRUE(QDir(box.home() + "/Corvane/.cache").exists());
    const QString id = storedId(box);
    {
        Copy again(box);
        ASSERT_TRUE(serving(box));
        again.quit();
    }
    EXPECT_EQ(storedId(box), id);
}

// The running copy here is this test process, wired exactly as the program wires its own
// server, so the entries it receives can be inspected.
TEST(Startup, SecondStartHandsExistingPathsToTheRunningCopyAndExits) {
    Sandbox box;
    box.use();
    touch(box.path("a.txt"));
    QDir().mkpath(box.path("docs"));
    std::unique_ptr<QLocalServer> server = HandOff::listen();
    ASSERT_TRUE(server);
    CorvaneWindow window;
    QLocalServer* local = server.get();
    QObject::connect(local, &QLocalServer::newConnection, local, [&] {
        while (QLocalSocket* s = local->nextPendingConnection())
            readSocketData(s, &window);
    });

    Copy second(box, {box.path("a.txt"), box.path("gone.txt"), "../docs"});
    EXPECT_EQ(second.waitExit(), 255); // -1 as an exit status
    ASSERT_TRUE(waitUntil([&] { return window.offeredEntries().size() == 2; }, startMs));
    EXPECT_EQ(window.offeredEntries()[0]->getPath(), box.path("a.txt"));
    EXPECT_EQ(window.offeredEntries()[1]->getFileName(), "docs");
    EXPECT_TRUE(window.offeredEntries()[1]->isDirectory());
}

TEST(Startup, SecondRealCopyExitsAndFirstKeepsRunning) {
    Sandbox box;
    Copy first(box);
    ASSERT_TRUE(serving(box));
    Copy second(box, {});
    EXPECT_EQ(second.waitExit(), 255);
    EXPECT_TRUE(first.running());
}

TEST(Startup, LeftoverSocketOfAKilledCopyDoesNotStopTheNextStart) {
    Sandbox box;
    {
        Copy crashed(box);
        ASSERT_TRUE(serving(box));
        crashed.kill();
    }
    ASSERT_TRUE(QFile::exists(box.run() + "/" + HandOff::serverName));
    Copy next(box);
    ASSERT_TRUE(serving(box));
    EXPECT_TRUE(next.running());
}

TEST(Startup, ExitsWithOneWhenTheLocalServerCannotListen) {
    Sandbox box;
    // A socket address longer than the kernel accepts: neither connect nor listen can work.
    const QString deep = box.run() + "/" + QString(120, QChar('d'));
    QDir().mkpath(deep);
    QProcessEnvironment env = box.env();
    env.insert("XDG_RUNTIME_DIR", deep);
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.start(CORVANE_BINARY, {});
    ASSERT_TRUE(proc.waitForFinished(startMs));
    EXPECT_EQ(proc.exitCode(), 1);
}
