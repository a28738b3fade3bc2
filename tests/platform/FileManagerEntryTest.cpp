/*
 * Tests the "send" entries written for several file managers: their content and mode, their
 * removal, and where they are placed. Each test gets a sandboxed home and a program path full of
 * characters that need quoting, writes the entries through the platform calls and reads the files
 * back. One test runs the generated script and another gives the desktop entry to an external
 * validator, so the quoting is also judged by real consumers. The environment is shared by the
 * whole process, so the fixture restores the data directory variable after each test.
 */
#include "platform/FileManagerEntry.h"
#include "crypto/mUtils.h"
#include "support/Sandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A file that can't be opened reads as empty, so a missing file and an empty one look the same
// here.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed assertion returns from this helper only; the calling test goes on with the failure
// recorded. Empty permissions leave the mode the file was created with.
void put(const QString& path, const QByteArray& data, QFile::Permissions perms = {}) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
    f.close();
    if (perms)
        f.setPermissions(perms);
}

// Uses lstat so that a link reports itself and not its target. An absent path gives 0, which no
// existing file has, so 0 serves as the check for removal.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// A private HOME with no XDG_DATA_HOME, and a stand-in program whose path needs quoting: it
// writes the arguments it was started with, each followed by a NUL, to $RECORD.
class FileManagerEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        box.use();
        savedXdg = qgetenv("XDG_DATA_HOME");
        // The saved value alone can't tell an unset variable from an empty one, so this flag
        // decides whether teardown sets or unsets it.
        hadXdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qunsetenv("XDG_DATA_HOME");
        program = box.path("bin dir/it's \"odd\" $x 100%");
        put(program, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$RECORD\"\n",
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override {
        if (hadXdg)
            qputenv("XDG_DATA_HOME", savedXdg);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    QString data() const { return box.home() + "/.local/share"; }

    Sandbox box;
    QString program;
    QByteArray savedXdg;
    bool hadXdg = false;
};

// What one entry must hold: its path below the data directory, whether its owner may execute it,
// and lines that must appear in it, in any order.
struct Expected {
    const char* path;
    bool executable;
    QStringList lines;
};

// Two layers of escaping meet in the Exec lines: quoting turns "$x" into "\$x", and the key-file
// value doubles that backslash to "\\$x". The shell script needs neither, only its single quote
// closed, escaped and reopened, as in it'\''s.
std::vector<Expected> expectedFor(const QString& dir) {
    // The program path, quoted for an Exec line and then escaped as a key-file value.
    const QString exec = "Exec=\"" + dir + "/bin dir/it's \\\\\"odd\\\\\" \\\\$x 100";
    // The percent sign differs by format: desktop files expect "100%%", since a single one starts
    // a field code such as %F, while the nemo action keeps "100%".
    return {
        {"kio/servicemenus/corvane-send.desktop",
         true,
         {"Type=Service", "MimeType=all/all;inode/directory;",
          "X-KDE-ServiceTypes=KonqPopupMenu/Plugin", "Actions=corvaneSend;",
          "[Desktop Action corvaneSend]", "Name=通过Corvane发送", exec + "%%\" %F"}},
        {"nemo/actions/corvane-send.nemo_action",
         false,
         {"[Nemo Action]", "Name=通过Corvane发送", exec + "%\" %F", "Selection=any",
          "Extensions=any;"}},
        {"nautilus/scripts/通过Corvane发送",
         true,
         {"#!/bin/sh", "exec '" + dir + "/bin dir/it'\\''s \"odd\" $x 100%' \"$@\""}},
        {"applications/corvane-send.desktop",
         false,
         {"Type=Application", "Name=通过Corvane发送", exec + "%%\" %F", "NoDisplay=true",
          "MimeType=application/octet-stream;inode/directory;"}},
    };
}

} // namespace

TEST_F(FileManagerEntryTest, EnableWritesEachEntryWithTheProgramQuoted) {
    ASSERT_TRUE(platform::writeFileManagerEntries(program));
    // The last character is cut off because the expected lines add their own slash after the
    // directory.
    for (const Expected& e : expectedFor(box.path("").chopped(1))) {
        SCOPED_TRACE(e.path);
        const QString path = data() + "/" + QString::fromUtf8(e.path);
        const QStringList lines = QString::fromUtf8(readAll(path)).split('\n');
        for (const QString& line : e.lines) {
            // The application entry, the one path starting with 'a', may list further types after
            // the expected ones, so its MimeType is matched as part of a line. Other lines must
            // match whole.
            const bool found = e.path[0] == 'a' && line.startsWith("MimeType=")
                                   ? !lines.filter(line).isEmpty()
                                   : lines.contains(line);
            EXPECT_TRUE(found) << line.toStdString() << "\n" << lines.join('\n').toStdString();
        }
        const mode_t mode = modeOf(path);
        EXPECT_TRUE(S_ISREG(mode));
        EXPECT_EQ((mode & S_IXUSR) != 0, e.executable);
    }
}

TEST_F(FileManagerEntryTest, NautilusScriptHandsEveryPathOverWhole) {
    ASSERT_TRUE(platform::writeFileManagerEntries(program));
    // Each name breaks a different careless script: a space splits words, a newline splits lists,
    // a leading dash looks like an option and $HOME would be expanded.
    const QStringList chosen{box.path("a file.txt"), box.path("two\nlines"), "-dash", "$HOME"};
    QProcess run;
    QProcessEnvironment env = box.env();
    env.insert("RECORD", box.path("record"));
    run.setProcessEnvironment(env);
    // Started directly and not through a shell, so the script's executable bit and its first line
    // are tested too.
    run.start(data() + "/nautilus/scripts/通过Corvane发送", chosen);
    ASSERT_TRUE(run.waitForFinished(10000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    // NUL is the one byte a path can't contain, so the name with a newline in it still comes back
    // as one item.
    QStringList got = QString::fromUtf8(readAll(box.path("record"))).split(QChar(0));
    ASSERT_FALSE(got.isEmpty());
    got.removeLast(); // after the last NUL
    EXPECT_EQ(got, chosen);
}

TEST_F(FileManagerEntryTest, DesktopEntryPassesDesktopFileValidate) {
    ASSERT_TRUE(platform::writeFileManagerEntries(program));
    QProcess validate;
    validate.start("desktop-file-validate", {data() + "/applications/corvane-send.desktop"});
    ASSERT_TRUE(validate.waitForFinished(10000))
        << "desktop-file-validate (desktop-file-utils) is missing";
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    // Exit code 0 is not enough: a validator message that leaves the code at zero fails here.
    EXPECT_EQ(validate.readAllStandardOutput(), QByteArray());
}

TEST_F(FileManagerEntryTest, DisableRemovesExactlyTheEntries) {
    // An unrelated entry in the same folder shows that removal goes by file and doesn't clear the
    // directory.
    const QString neighbour = data() + "/applications/other.desktop";
    put(neighbour, "[Desktop Entry]\n");
    ASSERT_TRUE(platform::writeFileManagerEntries(program));
    platform::removeFileManagerEntries();
    for (const QString& path : platform::fileManagerEntryPaths())
        EXPECT_EQ(modeOf(path), 0u) << path.toStdString();
    EXPECT_EQ(readAll(neighbour), "[Desktop Entry]\n");
}

TEST_F(FileManagerEntryTest, EnablingAgainWritesTheCurrentPath) {
    ASSERT_TRUE(platform::writeFileManagerEntries(program));
    const QString moved = box.path("elsewhere/corvane");
    ASSERT_TRUE(platform::writeFileManagerEntries(moved));
    for (const QString& path : platform::fileManagerEntryPaths()) {
        const QByteArray text = readAll(path);
        EXPECT_TRUE(text.contains(moved.toUtf8())) << path.toStdString();
        // "bin dir" occurs only in the first program's path, so finding it would mean old content
        // survived the second write.
        EXPECT_FALSE(text.contains("bin dir")) << path.toStdString();
    }
}

// Each entry's name in turn is taken by a link to a file outside: that file keeps its content
// and the link stays a link, on enable and on disable; the other entries are still written.
TEST_F(FileManagerEntryTest, PlantedLinkIsNeverFollowed) {
    const QStringList paths = platform::fileManagerEntryPaths();
    for (const QString& planted : paths) {
        SCOPED_TRACE(planted.toStdString());
        const QString victim = box.path("victim");
        put(victim, "precious");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(planted).path()));
        ASSERT_TRUE(QFile::link(victim, planted));
        // One blocked entry makes the whole call report failure, though the loop below expects the
        // remaining entries to be written.
        EXPECT_FALSE(platform::writeFileManagerEntries(program));
        EXPECT_EQ(readAll(victim), "precious");
        EXPECT_TRUE(S_ISLNK(modeOf(planted)));
        for (const QString& other : paths)
            EXPECT_TRUE(other == planted || S_ISREG(modeOf(other))) << other.toStdString();
        platform::removeFileManagerEntries();
        EXPECT_EQ(readAll(victim), "precious");
        EXPECT_TRUE(S_ISLNK(modeOf(planted)));
        // Removes the link and not its target, freeing the name for the next round, where it must
        // be a regular file again.
        ASSERT_TRUE(QFile::remove(planted));
    }
}

TEST_F(FileManagerEntryTest, HonoursXdgDataHome) {
    const QString xdg = box.path("xdg data");
    qputenv("XDG_DATA_HOME", xdg.toUtf8());
    ASSERT_TRUE(platform::writeFileManagerEntries(program));
    for (const QString& path : platform::fileManagerEntryPaths()) {
        EXPECT_TRUE(path.startsWith(xdg + "/")) << path.toStdString();
        EXPECT_TRUE(S_ISREG(modeOf(path))) << path.toStdString();
    }
    // With the variable set, nothing may be created in the default location either.
    EXPECT_FALSE(QFileInfo::exists(data()));
    // The base directory rules ignore a relative value.
    qputenv("XDG_DATA_HOME", "relative/data");
    EXPECT_TRUE(platform::fileManagerEntryPaths().first().startsWith(data() + "/"));
}

TEST_F(FileManagerEntryTest, SetFileAssociationStartsThisExecutable) {
    mUtils::setFileAssociation(true);
    // The association call takes no path, so the entries are expected to name the running test
    // binary.
    const QString self = QCoreApplication::applicationFilePath();
    for (const QString& path : platform::fileManagerEntryPaths())
        EXPECT_TRUE(readAll(path).contains(self.toUtf8())) << path.toStdString();
    mUtils::setFileAssociation(false);
    for (const QString& path : platform::fileManagerEntryPaths())
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
}
