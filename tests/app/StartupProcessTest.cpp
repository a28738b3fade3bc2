// Starts the real program the way a user does: first and second starts, crashes, hand-off.
#include "app/HandOff.h"
#include "platform/InstanceLock.h"
#include "support/WindowParts.h"
#include "transfer/stream/LFile.h"
#include "ui/CorvaneWindow.h"

#include "support/Sandbox.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
constexpr int startMs = 15000;

class Copy {
public:
    // OnGo: the copy waits for go() before the program itself starts, so that two copies can
    // be let go within a moment of each other.
    enum class Start { Now, OnGo };
    explicit Copy(const Sandbox& box, const QStringList& args = {}, Start start = Start::Now) {
        proc.setProcessEnvironment(box.env());
        if (start == Start::Now) {
            proc.setProgram(CORVANE_BINARY);
            proc.setArguments(args);
        } else {
            proc.setProgram("sh");
            proc.setArguments(QStringList{"-c", "read go && exec \"$0\" \"$@\"", CORVANE_BINARY} +
                              args);
        }
        proc.setWorkingDirectory(box.tmp());
        proc.start();
        proc.waitForStarted(startMs);
    }
    void go() { proc.write("\n"); }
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
    // What the copy wrote to its error output so far; start-up problems are reported there too.
    QString errors() { return QString::fromUtf8(proc.readAllStandardError()); }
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

QString lockPath(const Sandbox& box) {
    return box.home() + "/.Corvane/" + HandOff::lockName;
}

// This test process as the holder of the claim: a running copy in its first moments, before
// its local server listens.
std::unique_ptr<platform::InstanceLock> holdClaim(const Sandbox& box) {
    QDir().mkpath(box.home() + "/.Corvane");
    return std::make_unique<platform::InstanceLock>(lockPath(box));
}

// Lets a started copy reach its hand-off while the event loop keeps running.
void letRun(int ms) {
    waitUntil([] { return false; }, ms);
}

// This test process as the running copy, wired exactly as the program wires its own server,
// so the entries it receives can be inspected. It listens where the sandbox in use says.
class RunningCopy {
public:
    RunningCopy() {
        server = HandOff::listen();
        if (!server)
            return;
        QLocalServer* local = server.get();
        QObject::connect(local, &QLocalServer::newConnection, local, [this, local] {
            while (QLocalSocket* s = local->nextPendingConnection())
                readSocketData(s, &window);
        });
    }
    bool listening() const { return server != nullptr; }
    // The entries offered once `count` of them have arrived; after the bound, those there are.
    std::vector<LFile*> offered(size_t count) {
        waitUntil([&] { return window.offeredEntries().size() >= count; }, startMs);
        return window.offeredEntries();
    }

private:
    WindowParts parts;
    CorvaneWindow window{parts.services()};
    std::unique_ptr<QLocalServer> server;
};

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

TEST(Startup, SecondStartHandsExistingPathsToTheRunningCopyAndExits) {
    Sandbox box;
    box.use();
    touch(box.path("a.txt"));
    QDir().mkpath(box.path("docs"));
    RunningCopy running;
    ASSERT_TRUE(running.listening());

    Copy second(box, {box.path("a.txt"), box.path("gone.txt"), "../docs"});
    EXPECT_EQ(second.waitExit(), 255); // -1 as an exit status
    const std::vector<LFile*> offered = running.offered(2);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0]->getPath(), box.path("a.txt"));
    EXPECT_EQ(offered[1]->getFileName(), "docs");
    EXPECT_TRUE(offered[1]->isDirectory());
}

TEST(Startup, SecondRealCopyExitsAndFirstKeepsRunning) {
    Sandbox box;
    Copy first(box);
    ASSERT_TRUE(serving(box));
    Copy second(box, {});
    EXPECT_EQ(second.waitExit(), 255);
    EXPECT_TRUE(first.running());
}

// Two copies let go at the same moment: exactly one serves, the other hands over (which is
// the only way it ends with -1) and never warns that its ports are taken.
TEST(Startup, TwoCopiesStartedAtOnceLeaveOneRunningAndTheOtherHandsOver) {
    constexpr int trials = 8;
    for (int trial = 0; trial < trials; ++trial) {
        Sandbox box;
        Copy a(box, {}, Copy::Start::OnGo), b(box, {}, Copy::Start::OnGo);
        a.go();
        b.go();
        ASSERT_TRUE(waitUntil([&] { return !a.running() || !b.running(); }, startMs))
            << "both copies stay up in trial " << trial;
        Copy& ended = a.running() ? b : a;
        Copy& staying = a.running() ? a : b;
        EXPECT_EQ(ended.waitExit(), 255) << "trial " << trial;
        EXPECT_FALSE(ended.errors().contains(QStringLiteral("端口"))) << "trial " << trial;
        ASSERT_TRUE(serving(box)) << "trial " << trial;
        EXPECT_TRUE(staying.running()) << "trial " << trial;
    }
}

// The holder took its claim but listens only later: the start waits for it and hands over.
TEST(Startup, StartWaitsForAHolderThatListensLateAndHandsItThePaths) {
    Sandbox box;
    box.use();
    touch(box.path("a.txt"));
    const auto claim = holdClaim(box);
    ASSERT_EQ(claim->state(), platform::InstanceLock::State::Held);
    Copy second(box, {box.path("a.txt")});
    letRun(1000);
    RunningCopy running;
    ASSERT_TRUE(running.listening());
    EXPECT_EQ(second.waitExit(), 255);
    const std::vector<LFile*> offered = running.offered(1);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0]->getPath(), box.path("a.txt"));
}

// What a start does while another holds the claim: a holder that never answers leaves it to
// end without serving; one that lets go leaves it to become the running copy.
TEST(Startup, StartWhileTheClaimIsTakenNeverServesBesideItsHolder) {
    struct Case {
        const char* what;
        bool letGo;
        int exit;
        bool serves;
    } cases[] = {
        {"holder never answers", false, 1, false},
        {"holder lets go", true, -1000, true},
    };
    for (const Case& c : cases) {
        Sandbox box;
        auto claim = holdClaim(box);
        ASSERT_EQ(claim->state(), platform::InstanceLock::State::Held) << c.what;
        Copy start(box);
        letRun(1000);
        if (c.letGo)
            claim.reset();
        EXPECT_EQ(start.waitExit(c.letGo ? 1000 : startMs), c.exit) << c.what;
        if (c.serves)
            EXPECT_TRUE(serving(box)) << c.what;
        else
            EXPECT_FALSE(QFile::exists(box.run() + "/" + HandOff::serverName)) << c.what;
    }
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
