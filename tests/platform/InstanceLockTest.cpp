#include "platform/InstanceLock.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

using State = platform::InstanceLock::State;

namespace {
constexpr int processMs = 10000;
constexpr int refused = 3;

// Whether another process gets the claim at once: util-linux flock asks the same way.
int otherProcessClaims(const QString& path) {
    QProcess p;
    p.start("flock",
            {"--nonblock", "--conflict-exit-code", QString::number(refused), path, "true"});
    if (!p.waitForFinished(processMs))
        return -1;
    return p.exitCode();
}

// Another process that holds the claim until it is killed; the shell becomes the sleeper, so
// the claimed file stays open in exactly one process.
class OtherHolder {
public:
    explicit OtherHolder(const QString& path) {
        proc.start("sh", {"-c", "exec 9>\"$0\" && flock --nonblock 9 && echo held && exec sleep 60",
                          path});
        proc.waitForReadyRead(processMs);
        holding = proc.readAll() == "held\n";
    }
    ~OtherHolder() { die(); }
    void die() {
        proc.kill();
        proc.waitForFinished(processMs);
    }
    bool holding = false;

private:
    QProcess proc;
};
} // namespace

TEST(InstanceLock, OneHolderPerFileAcrossOpeningsAndProcesses) {
    QTemporaryDir dir;
    const QString path = dir.filePath("app.lock");
    std::optional<platform::InstanceLock> first(std::in_place, path);
    ASSERT_EQ(first->state(), State::Held);

    // flock claims belong to an open file: a second opening in this process counts as another.
    platform::InstanceLock second(path);
    EXPECT_EQ(second.state(), State::Taken);
    EXPECT_EQ(second.retry(), State::Taken);
    EXPECT_EQ(otherProcessClaims(path), refused);

    first.reset();
    EXPECT_EQ(otherProcessClaims(path), 0);
    EXPECT_EQ(second.retry(), State::Held);
    EXPECT_EQ(second.retry(), State::Held);
    EXPECT_EQ(otherProcessClaims(path), refused);
}

TEST(InstanceLock, TheClaimEndsWithTheProcessThatHeldIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath("app.lock");
    OtherHolder other(path);
    ASSERT_TRUE(other.holding);
    platform::InstanceLock lock(path);
    EXPECT_EQ(lock.state(), State::Taken);
    other.die();
    EXPECT_EQ(lock.retry(), State::Held);
}

// A program the holder starts may outlive it; it must not keep the claim alive.
TEST(InstanceLock, ProgramsStartedByTheHolderDoNotKeepTheClaim) {
    QTemporaryDir dir;
    const QString path = dir.filePath("app.lock");
    QProcess child;
    {
        platform::InstanceLock lock(path);
        ASSERT_EQ(lock.state(), State::Held);
        child.start("sleep", {"60"});
        ASSERT_TRUE(child.waitForStarted(processMs));
    }
    EXPECT_EQ(otherProcessClaims(path), 0);
    child.kill();
    child.waitForFinished(processMs);
}

TEST(InstanceLock, AFileThatCannotBeOpenedIsUnusable) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("folder");
    struct Case {
        const char* what;
        QString path;
    } cases[] = {
        {"in a missing folder", dir.filePath("missing/app.lock")},
        {"a folder", dir.filePath("folder")},
    };
    for (const Case& c : cases) {
        platform::InstanceLock lock(c.path);
        EXPECT_EQ(lock.state(), State::Unusable) << c.what;
        EXPECT_EQ(lock.retry(), State::Unusable) << c.what;
    }
}
