#include "platform/FolderListing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <tuple>

namespace {

using Listing = std::map<QString, std::pair<bool, qint64>>; // name -> folder?, size

void put(const QString& path, int size) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(QByteArray(size, 'x'));
}

Listing listed(const QString& path) {
    Listing out;
    const std::optional<std::vector<platform::FolderItem>> items = platform::listFolder(path);
    EXPECT_TRUE(items.has_value());
    for (const platform::FolderItem& item : items.value_or(std::vector<platform::FolderItem>{}))
        out[item.name] = {item.isFolder, item.size};
    return out;
}

// What QDir lists for the walks, without the links to folders that they never enter.
Listing qdirListed(const QString& path) {
    Listing out;
    for (const QFileInfo& info :
         QDir(path).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot)) {
        if (info.isDir() && info.isSymLink())
            continue;
        out[info.fileName()] = {info.isDir(), info.isDir() ? 0 : info.size()};
    }
    return out;
}

} // namespace

// Every kind of entry a folder can hold, against QDir's view of the same folder.
TEST(FolderListing, ListsWhatQDirListsForTheWalks) {
    QTemporaryDir dir;
    const QString root = dir.filePath("mixed");
    ASSERT_TRUE(QDir().mkpath(root + "/sub"));
    ASSERT_TRUE(QDir().mkpath(root + "/.hiddenFolder"));
    put(root + "/plain.txt", 5);
    put(root + "/empty", 0);
    put(root + "/.hidden", 3);
    put(root + "/名前 with space", 7);
    put(dir.filePath("outside.bin"), 11);
    ASSERT_TRUE(QFile::link(dir.filePath("outside.bin"), root + "/link-to-file"));
    ASSERT_TRUE(QFile::link(root + "/sub", root + "/link-to-folder"));
    ASSERT_TRUE(QFile::link(root + "/gone", root + "/broken-link"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/pipe").constData(), 0600), 0);

    const Listing expected = qdirListed(root);
    EXPECT_EQ(listed(root), expected);
    // The case the listing exists for is in that view too.
    EXPECT_EQ(expected.at("link-to-file"), std::make_pair(false, qint64(11)));
    EXPECT_EQ(expected.at("sub"), std::make_pair(true, qint64(0)));
    EXPECT_EQ(expected.count("pipe") + expected.count("broken-link") + expected.count(".hidden"),
              0u);
}

// A name whose bytes are no UTF-8 is left out: its text would lead to another file. A name
// that holds U+FFFD as its own character is a name like any other.
TEST(FolderListing, NamesWithoutATextThatLeadsBackAreLeftOut) {
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    for (const auto& [name, size] : {std::pair<QByteArray, int>{"bad\xff", 3},
                                     {"bad\xef\xbf\xbd", 5},
                                     {"\xc0\xae\xc0\xae", 2}}) {
        const int fd = ::open((root + "/" + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "xxxxx", size_t(size)), size);
        ::close(fd);
    }
    EXPECT_EQ(listed(dir.path()), (Listing{{QString::fromUtf8("bad\xef\xbf\xbd"), {false, 5}}}));
}

// Large folders are examined by several threads; every entry must still be right.
TEST(FolderListing, LargeFolderHasEverySize) {
    QTemporaryDir dir;
    const QString root = dir.filePath("many");
    ASSERT_TRUE(QDir().mkpath(root));
    for (int i = 0; i < 3000; ++i)
        put(QString("%1/f%2").arg(root).arg(i), i % 97);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(QDir().mkpath(QString("%1/d%2").arg(root).arg(i)));
    const Listing got = listed(root);
    EXPECT_EQ(got.size(), 3020u);
    EXPECT_EQ(got, qdirListed(root));
    // In QDir's order too, which the walks rely on.
    const std::optional<std::vector<platform::FolderItem>> items = platform::listFolder(root);
    ASSERT_TRUE(items.has_value());
    QStringList names;
    for (const platform::FolderItem& item : *items)
        names << item.name;
    EXPECT_EQ(names, QDir(root).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot,
                                          QDir::Name | QDir::IgnoreCase));
}

TEST(FolderListing, NothingForWhatIsNotAFolder) {
    QTemporaryDir dir;
    put(dir.filePath("file"), 1);
    for (const QString& path : {dir.filePath("missing"), dir.filePath("file"), QString()})
        EXPECT_FALSE(platform::listFolder(path).has_value()) << path.toStdString();
    ASSERT_TRUE(QFile::link(dir.path(), dir.filePath("link")));
    EXPECT_TRUE(platform::listFolder(dir.filePath("link")).has_value()); // as QDir::exists
}
