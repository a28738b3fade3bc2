#include "platform/LocalSocket.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Sets an environment variable for one test and puts the old value back.
class EnvValue {
public:
    EnvValue(const char* name, const QByteArray* value)
        : name(name), had(qEnvironmentVariableIsSet(name)), old(qgetenv(name)) {
        value ? qputenv(name, *value) : qunsetenv(name);
    }
    ~EnvValue() { had ? qputenv(name, old) : qunsetenv(name); }

private:
    const char* name;
    bool had;
    QByteArray old;
};

int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
} // namespace

TEST(LocalServerPath, InTheRuntimeFolderWhenThereIsOne) {
    QTemporaryDir run;
    const QByteArray dir = run.path().toUtf8();
    EnvValue runtime("XDG_RUNTIME_DIR", &dir);
    EXPECT_EQ(platform::localServerPath("corvane_server"), run.path() + "/corvane_server");
}

// Without a runtime folder the name must not sit where another user can put it first.
TEST(LocalServerPath, WithoutARuntimeFolderOnlyInAFolderOfThisUserAlone) {
    QTemporaryDir tmp, home;
    const QByteArray tmpPath = tmp.path().toUtf8(), homePath = home.path().toUtf8();
    EnvValue runtime("XDG_RUNTIME_DIR", nullptr);
    EnvValue tmpdir("TMPDIR", &tmpPath);
    EnvValue homeDir("HOME", &homePath);
    const QString own = tmp.path() + QStringLiteral("/corvane-%1").arg(::getuid());
    const QString fallback = home.path() + "/.Corvane/corvane_server";

    EXPECT_EQ(platform::localServerPath("corvane_server"), own + "/corvane_server");
    EXPECT_EQ(modeOf(own), 0700);

    // Loosened by someone, or a link to somewhere else: not used.
    ::chmod(QFile::encodeName(own).constData(), 0777);
    EXPECT_EQ(platform::localServerPath("corvane_server"), fallback);
    QDir(own).removeRecursively();
    QDir().mkpath(tmp.path() + "/elsewhere");
    ::chmod(QFile::encodeName(tmp.path() + "/elsewhere").constData(), 0700);
    ASSERT_EQ(::symlink("elsewhere", QFile::encodeName(own).constData()), 0);
    EXPECT_EQ(platform::localServerPath("corvane_server"), fallback);
    EXPECT_EQ(modeOf(home.path() + "/.Corvane"), 0700);
}
