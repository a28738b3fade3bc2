// The walk of the picture folders and the numbering of what it found, on real folder trees.
#include "web/MediaLibrary.h"

#include "support/Files.h"
#include "support/Sandbox.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace {

using Found = std::map<QString, QStringList>;

std::set<QString> allPaths(const Found& found) {
    std::set<QString> out;
    for (const auto& [folder, files] : found)
        for (const QString& file : files)
            out.insert(file);
    return out;
}

size_t pictureCount(const Found& found) {
    size_t n = 0;
    for (const auto& entry : found)
        n += size_t(entry.second.size());
    return n;
}

class MediaScan : public ::testing::Test {
protected:
    QString at(const QString& rel) const { return dir.path() + "/" + rel; }
    Found scan(const QString& rel = {}, const MediaLibrary::ScanLimits& limits = {}) const {
        Found found;
        MediaLibrary::scanMovies(rel.isEmpty() ? dir.path() : at(rel), found, limits);
        return found;
    }
    QTemporaryDir dir;
};

TEST_F(MediaScan, PicturesAreTheFilesWithTheirSuffixesInAnyCase) {
    const struct {
        QString file;
        bool indexed;
    } cases[] = {
        {"x.JPG", true},        {"a.jpeg", true},        {"b.bmp", true},
        {"c.png", true},        {"d.jpg", true},         {"sub/deeper/e.PnG", true},
        {"y.gif", false}, // a thumbnail would work, but the scan leaves it out
        {"notes.txt", false},   {"jpg", false},          {"archive.jpg.zip", false},
        {".hidden.jpg", false}, {".cache/f.jpg", false},
    };
    std::set<QString> expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(at(c.file)));
        if (c.indexed)
            expected.insert(at(c.file));
    }
    const Found found = scan();
    EXPECT_EQ(allPaths(found), expected);
    ASSERT_EQ(found.count(at("sub/deeper")), 1u);
    EXPECT_EQ(found.at(at("sub/deeper")), QStringList{at("sub/deeper/e.PnG")});
    EXPECT_EQ(found.count(at("sub")), 0u); // no folder without pictures
}

TEST_F(MediaScan, AFoldersPicturesComeInNameOrder) {
    for (const char* name : {"c.jpg", "B.jpg", "a.jpg"})
        ASSERT_TRUE(writeFile(at(QString("p/") + name)));
    const Found found = scan();
    ASSERT_EQ(found.count(at("p")), 1u);
    EXPECT_EQ(found.at(at("p")), QStringList({at("p/a.jpg"), at("p/B.jpg"), at("p/c.jpg")}));
}

TEST_F(MediaScan, FolderLinksAreNotFollowedEvenInALoop) {
    QTemporaryDir outside;
    ASSERT_TRUE(writeFile(at("root/own.jpg")));
    ASSERT_TRUE(QDir().mkpath(at("root/sub")));
    ASSERT_TRUE(writeFile(outside.path() + "/far.jpg"));
    ASSERT_TRUE(writeFile(outside.path() + "/target.png"));
    // Two links back up the tree: a walk through them would branch twice at every level.
    ASSERT_TRUE(QFile::link(at("root"), at("root/loop1")));
    ASSERT_TRUE(QFile::link(at("root"), at("root/sub/loop2")));
    ASSERT_TRUE(QFile::link(outside.path(), at("root/elsewhere")));
    ASSERT_TRUE(QFile::link(outside.path() + "/target.png", at("root/linked.png")));
    ASSERT_TRUE(QFile::link(at("missing.jpg"), at("root/broken.jpg")));

    const Found found = scan("root");
    // A link to a picture file counts as that picture, under the link's own name.
    EXPECT_EQ(allPaths(found), std::set<QString>({at("root/own.jpg"), at("root/linked.png")}));
    EXPECT_EQ(found.size(), 1u);
}

TEST_F(MediaScan, DepthAndEntriesAreBounded) {
    // A picture in every folder of a chain 70 levels deep: "d/" at level 1, "d/d/" at 2, ...
    QString folder;
    for (int level = 0; level <= 70; ++level) {
        ASSERT_TRUE(writeFile(at(folder + "p.jpg")));
        folder += "d/";
    }
    const struct {
        MediaLibrary::ScanLimits limits;
        size_t pictures;
    } cases[] = {
        {{}, 65},         // levels 0 to 64
        {{200000, 3}, 4}, // levels 0 to 3
        {{200000, 0}, 1}, // only the folder itself
        {{6, 64}, 3},     // each level has two entries, d and p.jpg, in that order
        {{5, 64}, 2},     {{0, 64}, 0},
    };
    for (const auto& c : cases) {
        const Found found = scan({}, c.limits);
        EXPECT_EQ(pictureCount(found), c.pictures)
            << c.limits.maxEntries << " entries, depth " << c.limits.maxDepth;
        EXPECT_EQ(found.count(dir.path()), c.pictures > 0 ? 1u : 0u);
    }
}

TEST_F(MediaScan, AMissingFolderAddsNothing) {
    EXPECT_TRUE(scan("nothing/here").empty());
    ASSERT_TRUE(writeFile(at("file.jpg")));
    EXPECT_TRUE(scan("file.jpg").empty());
}

// 'P/b' holds two pictures and 'P/a' one: folders are numbered by path, pictures on across them.
TEST(MediaIndex, FoldersGoByPathAndPictureNumbersRunOnAcrossThem) {
    MediaLibrary::publish({{"/P/b", {"/P/b/1.jpg", "/P/b/2.jpg"}}, {"/P/a", {"/P/a/z.jpg"}}});
    const struct {
        long long folder;
        QString path;
        std::vector<std::pair<int, QString>> pictures;
    } folders[] = {
        {0, "/P/a", {{0, "/P/a/z.jpg"}}},
        {1, "/P/b", {{1, "/P/b/1.jpg"}, {2, "/P/b/2.jpg"}}},
    };
    for (const auto& f : folders) {
        const std::optional<MediaFolder> got = MediaLibrary::mediaFolder(f.folder);
        ASSERT_TRUE(got) << f.folder;
        EXPECT_EQ(got->path, f.path);
        ASSERT_EQ(got->files.size(), f.pictures.size());
        for (size_t i = 0; i < f.pictures.size(); ++i) {
            EXPECT_EQ(got->files[i].index, f.pictures[i].first);
            EXPECT_EQ(got->files[i].path, f.pictures[i].second);
            EXPECT_EQ(MediaLibrary::mediaPath(f.pictures[i].first), f.pictures[i].second);
        }
    }
    // Numbers the index does not hold, including ones that only their low 32 bits would find.
    for (long long n : {2LL, -1LL, 99LL, 1LL << 32, (1LL << 32) + 1})
        EXPECT_FALSE(MediaLibrary::mediaFolder(n)) << n;
    for (long long n : {3LL, -1LL, 1LL << 32, (1LL << 32) + 1})
        EXPECT_FALSE(MediaLibrary::mediaPath(n)) << n;
}

TEST(MediaIndex, APublishedIndexReplacesTheOneBefore) {
    MediaLibrary::publish({{"/A", {"/A/1.jpg", "/A/2.jpg"}}, {"/B", {"/B/1.jpg"}}});
    MediaLibrary::publish({{"/C", {"/C/1.jpg"}}, {"/D", {}}});
    EXPECT_EQ(MediaLibrary::mediaFolder(0)->path, "/C");
    EXPECT_FALSE(MediaLibrary::mediaFolder(1)); // a folder without pictures gets no number
    EXPECT_EQ(MediaLibrary::mediaPath(0), "/C/1.jpg");
    EXPECT_FALSE(MediaLibrary::mediaPath(1));
    MediaLibrary::publish({});
    EXPECT_FALSE(MediaLibrary::mediaFolder(0));
    EXPECT_FALSE(MediaLibrary::mediaPath(0));
}

// The scan at start-up: the user's video folder, then the picture folder, each walked once
// even when one holds the other.
TEST(MediaIndex, TheStartUpScanIndexesTheVideoAndPictureFolders) {
    Sandbox box;
    box.use();
    const QString home = box.home();
    ASSERT_TRUE(writeFile(home + "/Pictures/trip/x.jpg"));
    ASSERT_TRUE(writeFile(home + "/Videos/still.png"));
    ASSERT_TRUE(writeFile(home + "/elsewhere.jpg"));
    const struct {
        QByteArray userDirs; // what the desktop says the folders are
        std::vector<QString> folders;
    } cases[] = {
        {"", {home + "/Pictures/trip", home + "/Videos"}},
        // The video folder is the home folder: the picture folder lies inside it.
        {"XDG_VIDEOS_DIR=\"$HOME\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n",
         {home, home + "/Pictures/trip", home + "/Videos"}},
        {"XDG_VIDEOS_DIR=\"$HOME/Pictures\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n",
         {home + "/Pictures/trip"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(home + "/.config/user-dirs.dirs", c.userDirs));
        MediaLibrary::publish({});
        MediaLibrary::scanImages();
        ASSERT_TRUE(waitUntil([] { return MediaLibrary::mediaFolder(0).has_value(); }, 10000))
            << c.userDirs.constData();
        std::vector<QString> folders;
        size_t pictures = 0;
        for (long long f = 0;
             const std::optional<MediaFolder> folder = MediaLibrary::mediaFolder(f); ++f) {
            folders.push_back(folder->path);
            pictures += folder->files.size();
        }
        EXPECT_EQ(folders, c.folders) << c.userDirs.constData();
        EXPECT_EQ(pictures, c.folders.size()); // one picture in each, none twice
    }
    MediaLibrary::publish({});
}

} // namespace
