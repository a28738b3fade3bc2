/*
 * Checks three mUtils helpers for names and folders. The duplicate test fills a new temporary
 * folder for each row and asks which name is still free, while the folder-chain test runs its rows
 * in one shared directory that already holds a small tree. The containment test passes plain
 * strings and touches no disk.
 */
#include "crypto/mUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Names ending in "/" become folders, names with " -> " dangling links, others files.
void occupy(const QDir& dir, const std::vector<QString>& names) {
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        if (name.endsWith('/')) {
            // A fatal assertion returns only from this helper, so callers need
            // ASSERT_NO_FATAL_FAILURE to stop as well.
            ASSERT_TRUE(QDir().mkpath(path));
        } else if (name.contains(" -> ")) {
            const QStringList parts = name.split(" -> ");
            // QFile::link takes the target first. "link -> gone" makes link point at gone, which
            // is not created, so the name is taken though exists() would say false.
            ASSERT_TRUE(QFile::link(dir.filePath(parts[1]), dir.filePath(parts[0])));
        } else {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
}

class FileNamesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
};

TEST(AvoidDuplicationTest, PicksTheFirstFreeName) {
    struct Case {
        std::vector<QString> present;
        QString target;
        QString expected;
    };
    // The lowest free number wins: with a(2).txt present the answer is still a(1).txt. It goes
    // before the last dot, hence archive.tar(1).gz, and .profile, with nothing before its dot,
    // becomes (1).profile.
    const std::vector<Case> cases = {
        {{}, "a.txt", "a.txt"},
        {{"a.txt", "a(1).txt"}, "a.txt", "a(2).txt"},
        {{"a.txt", "a(2).txt"}, "a.txt", "a(1).txt"},
        {{"a.txt", "a(1).txt/"}, "a.txt", "a(2).txt"},
        {{"photos/"}, "photos", "photos(1)"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar(1).gz"},
        {{"README"}, "README", "README(1)"},
        {{".profile"}, ".profile", "(1).profile"},
        {{"v1.2/"}, "v1.2", "v1(1).2"},
        {{"link -> gone"}, "link", "link(1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            (c.target + " beside " + QStringList(c.present.begin(), c.present.end()).join(", "))
                .toStdString());
        // Names left from an earlier row would change the number expected in the next one.
        const QTemporaryDir fresh;
        const QDir folder(fresh.path());
        ASSERT_NO_FATAL_FAILURE(occupy(folder, c.present));
        EXPECT_EQ(mUtils::avoidDuplication(QFileInfo(folder.filePath(c.target))),
                  folder.filePath(c.expected));
    }
}

TEST_F(FileNamesTest, CreateMultipleFoldersBuildsTheWholeChain) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("have/some")));
    struct Case {
        QString path;
        QString mustExist;
    };
    // The last row passes a folder that already exists, and checks that the child inside it
    // survives.
    const std::vector<Case> cases = {
        {"x/y/z", "x/y/z"},
        {"have/some/more/levels", "have/some/more/levels"},
        {"trailing/slash/", "trailing/slash"},
        {"have", "have/some"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QString path = dir.filePath(c.path);
        EXPECT_EQ(mUtils::createMultipleFolders(path), path);
        EXPECT_TRUE(QFileInfo(dir.filePath(c.mustExist)).isDir());
    }
}

TEST(StaysInsideTest, OnlyNamesBelowTheFolderPass) {
    struct Case {
        const char* name;
        bool inside;
    };
    // Steps up are allowed while the path remains below the start: a/../b ends at b. a/.. ends at
    // the folder itself and is refused, as are drive prefixes and backslash forms.
    const Case cases[] = {
        {"x", true},
        {"a/b", true},
        {"a/../b", true},
        {"./a", true},
        {"...", true},
        {"..x/y", true},
        {"a/./b/", true},
        {"", false},
        {"../x", false},
        {"/abs", false},
        {"a/../../z", false},
        {"..", false},
        {"sub/../../x", false},
        {"C:/x", false},
        {"c:x", false},
        {"\\x", false},
        {"a\\..\\..\\z", false},
        {"//server/share", false},
        {".", false},
        {"a/..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mUtils::staysInside(QString::fromUtf8(c.name)), c.inside);
    }
}

} // namespace
