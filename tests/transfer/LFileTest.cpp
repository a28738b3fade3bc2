/*
 * Pins how a transfer entry behaves in its setters and copies, in the two folder walks that append
 * entries to a vector, and in cancelling over a connection. The walk tests build a new tree on
 * disk for each test and compare name and size pairs in sequence, so a wrong order fails as surely
 * as a missing file. The cancel tests let an entry write through a stream on the near end of a
 * loopback and read the raw bytes at the far end.
 */
#include "transfer/stream/LFile.h"

#include "net/TCPClient.h"
#include "support/Files.h"
#include "support/Loopback.h"
#include "support/WireBytes.h"
#include "transfer/stream/ByteArrayIOUtils.h"
#include "transfer/stream/CustomDataStream.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The flag and the type are not kept in step both ways: true overwrites any of these types with
// FILE_TYPE_FOLDER, while false changes only the flag. An entry can therefore say it is no
// directory and still have the folder type, as the third case shows.
TEST(LFileTest, SetIsDirectoryOnlyEverTurnsTheTypeIntoFolder) {
    struct Case {
        int fileType;
        bool directory;
        int expected;
    };
    const Case cases[] = {
        {LFile::FILE_TYPE_FILE, true, LFile::FILE_TYPE_FOLDER},
        {LFile::FILE_TYPE_MEDIA, true, LFile::FILE_TYPE_FOLDER},
        {LFile::FILE_TYPE_FOLDER, false, LFile::FILE_TYPE_FOLDER},
        {LFile::FILE_TYPE_MEDIA2, false, LFile::FILE_TYPE_MEDIA2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fileType << " " << c.directory);
        LFile entry;
        entry.setFileType(c.fileType);
        entry.setIsDirectory(c.directory);
        EXPECT_EQ(entry.isDirectory(), c.directory);
        EXPECT_EQ(entry.getFileType(), c.expected);
    }
}

TEST(LFileTest, SetByteArrayMakesAnInMemoryEntry) {
    LFile entry;
    EXPECT_EQ(entry.getType(), LFile::LOCAL_FILE);
    // Moves the type off LOCAL_FILE first, so the check below shows that setting the bytes
    // overrides a type chosen explicitly.
    entry.setType(LFile::IO_INTER);
    entry.setByteArray("png bytes");
    EXPECT_EQ(entry.getType(), LFile::BYTE_ARRAY);
    EXPECT_EQ(entry.getByteArray(), "png bytes");
}

LFile named(const QString& name, long long size) {
    LFile entry;
    entry.setFileName(name);
    entry.setFileSize(size);
    return entry;
}

// The list of children is copied at every level, while the two stream pointers are copied as
// addresses. The objects they point at must outlive each copy.
TEST(LFileTest, CopiesTakeTheWholeTreeAndBorrowThePointers) {
    ByteArrayIOUtils source("x");
    CustomDataStream stream;
    LFile inner = named("deep", 1);
    LFile sub = named("sub", 1);
    sub.setFileList({inner});
    LFile folder = named("folder", 3);
    folder.setIsDirectory(true);
    folder.setFileList({named("a", 2), sub});
    folder.setIoInter(&source);
    folder.setCustomDataStream(&stream);
    folder.setNotCancelled(false);
    folder.setProgress(42);

    LFile copy = folder;
    // Declared and assigned in two statements so that copy assignment runs; a single statement
    // would use the copy constructor again.
    LFile assigned;
    assigned = folder;
    for (LFile* other : {&copy, &assigned}) {
        EXPECT_EQ(other->getIoInter(), &source);
        EXPECT_EQ(other->getCustomDataStream(), &stream);
        EXPECT_FALSE(other->notCancelled());
        EXPECT_EQ(other->getProgress(), 42);
        // Edits a child, a grandchild and the length of the list, so sharing at any of these
        // levels would show up in the original.
        other->getFileList()[0].setFileName("changed");
        other->getFileList()[1].getFileList()[0].setFileName("changed too");
        other->getFileList().push_back(named("extra", 9));
    }
    ASSERT_EQ(folder.getFileList().size(), 2u);
    EXPECT_EQ(folder.getFileList()[0].getFileName(), "a");
    EXPECT_EQ(folder.getFileList()[1].getFileList()[0].getFileName(), "deep");
    // Proves that the edits reached the copy. If getFileList handed out a temporary, the checks on
    // the original would pass without testing anything.
    EXPECT_EQ(copy.getFileList()[1].getFileList()[0].getFileName(), "changed too");
}

// a/                    (sizes in bytes)
//   B.txt   4           sorts between a.txt and sub only when case is ignored
//   a.txt   2
//   .hidden 7           not listed
//   empty/              leaves nothing
//   sub/y.txt 5, sub/deeper/z.bin 6
//   x.txt   3
//   loop -> .           a link back up the tree, not followed
class FolderWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.filePath("a");
        ASSERT_TRUE(QDir().mkpath(root + "/sub/deeper"));
        // The nested folder makes the walk go down a level and still come back with no entry.
        ASSERT_TRUE(QDir().mkpath(root + "/empty/inner"));
        put("B.txt", 4);
        put("a.txt", 2);
        put(".hidden", 7);
        put("sub/y.txt", 5);
        put("sub/deeper/z.bin", 6);
        put("x.txt", 3);
        ASSERT_TRUE(QFile::link(root, root + "/loop"));
    }
    // A failed assertion returns from this helper only: SetUp carries on, with the test already
    // marked as failed.
    void put(const QString& rel, int size) {
        ASSERT_TRUE(writeFile(root + "/" + rel, QByteArray(size, 'x')));
    }
    static std::vector<std::pair<QString, long long>> namesAndSizes(const std::vector<LFile>& v) {
        std::vector<std::pair<QString, long long>> out;
        for (const LFile& f : v)
            out.emplace_back(f.getFileName(), f.getFileSize());
        return out;
    }
    QTemporaryDir dir;
    QString root;
};

TEST_F(FolderWalkTest, FindFileNewNamesFilesRelativeToTheRoot) {
    std::vector<LFile> out;
    // The result is the total passed in plus the size of each listed file: 100 + 20 = 120. The 7
    // bytes of .hidden are not counted.
    EXPECT_EQ(LFile::findFileNew(out, 100, root, root), 100 + 4 + 2 + 5 + 6 + 3);
    // A folder's files appear where the folder's own name sorts, so those of sub stand between
    // B.txt and x.txt, and deeper comes before y.txt.
    const std::vector<std::pair<QString, long long>> expected = {
        {"a.txt", 2}, {"B.txt", 4}, {"sub/deeper/z.bin", 6}, {"sub/y.txt", 5}, {"x.txt", 3}};
    EXPECT_EQ(namesAndSizes(out), expected);
    for (const LFile& f : out) {
        EXPECT_EQ(f.getPath(), root + "/" + f.getFileName());
        EXPECT_EQ(f.getFileType(), LFile::FILE_TYPE_FILE);
        EXPECT_FALSE(f.isDirectory());
    }
}

TEST_F(FolderWalkTest, FindFileNewAcceptsARootWithATrailingSlash) {
    std::vector<LFile> out;
    // The walk starts below the root, yet names still begin at the root. Cutting the root's length
    // plus one for a separator would turn "sub/y.txt" into "ub/y.txt" here.
    LFile::findFileNew(out, 0, root + "/sub", root + "/");
    const std::vector<std::pair<QString, long long>> expected = {{"sub/deeper/z.bin", 6},
                                                                 {"sub/y.txt", 5}};
    EXPECT_EQ(namesAndSizes(out), expected);
}

TEST_F(FolderWalkTest, FindFileUsesBareNames) {
    std::vector<LFile> out;
    EXPECT_EQ(LFile::findFile(out, 0, root), 4 + 2 + 5 + 6 + 3);
    const std::vector<std::pair<QString, long long>> expected = {
        {"a.txt", 2}, {"B.txt", 4}, {"z.bin", 6}, {"y.txt", 5}, {"x.txt", 3}};
    EXPECT_EQ(namesAndSizes(out), expected);
    // Only the name loses its folders; the path still leads to the file.
    EXPECT_EQ(out[2].getPath(), root + "/sub/deeper/z.bin");
}

TEST_F(FolderWalkTest, MissingFolderGivesZeroAndNothing) {
    std::vector<LFile> out = {named("kept", 1)};
    // A missing folder returns 0 and drops the 500 passed in, unlike an existing folder without
    // files, which returns the running total unchanged. Entries already in the vector stay.
    EXPECT_EQ(LFile::findFileNew(out, 500, root + "/nope", root), 0);
    EXPECT_EQ(LFile::findFile(out, 500, root + "/nope"), 0);
    EXPECT_EQ(out.size(), 1u);
}

TEST_F(FolderWalkTest, EmptyFoldersGiveNothing) {
    std::vector<LFile> out;
    EXPECT_EQ(LFile::findFileNew(out, 9, root + "/empty", root), 9);
    EXPECT_TRUE(out.empty());
}

TEST_F(FolderWalkTest, EachFileIsToldAsItIsAppended) {
    std::vector<LFile> out;
    std::vector<std::pair<QString, long long>> told;
    LFile::findFileNew(out, 0, root, root, [&](const LFile& f) {
        // The callback gets the stored element itself, after it was appended. A later append may
        // reallocate the vector, so the name and size are copied out rather than the reference
        // kept.
        EXPECT_EQ(&f, &out.back());
        told.emplace_back(f.getFileName(), f.getFileSize());
    });
    EXPECT_EQ(told, namesAndSizes(out));
    EXPECT_EQ(told.size(), 5u);
}

// Names whose order depends on how case is ignored; the walk must list them as QDir sorts
// them. Names equal but for case are left out: QDir leaves their order open.
TEST(FolderWalkOrder, FollowsQDirsOrderByNameIgnoringCase) {
    // The emoji takes two UTF-16 units, the first below the single unit of "ﬀ", though its code
    // point is higher. Comparing by unit and by code point thus gives different orders.
    const QStringList names = {"B.txt", "a.txt", "_under", "Zeta", "zz",   "10",  "9", "-dash",
                               "é.txt", "E.txt", "Ω",      "ω2",   "ß",    "SS2", "İ", "i2",
                               "ǅ",     "ς",     "σ2",     "中文", "日本", "😀",   "𝒜", "ﬀ",
                               "K",     "k2",    "[",      "^",    "`"};
    QTemporaryDir dir;
    const QString root = dir.filePath("order");
    ASSERT_TRUE(QDir().mkpath(root));
    for (const QString& name : names) {
        QFile f(root + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
    }
    ASSERT_TRUE(QDir().mkpath(root + "/Mid"));
    QFile(root + "/Mid/inner").open(QIODevice::WriteOnly);

    QStringList expected;
    // No flag puts folders first, so Mid sorts among the files. The walk lists files only, hence
    // its one file stands in for it.
    for (const QString& name : QDir(root).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot,
                                                    QDir::Name | QDir::IgnoreCase))
        expected << (name == "Mid" ? "Mid/inner" : name);
    std::vector<LFile> out;
    LFile::findFileNew(out, 0, root, root);
    QStringList walked;
    for (const LFile& f : out)
        walked << f.getFileName();
    EXPECT_EQ(walked.join(" | ").toStdString(), expected.join(" | ").toStdString());
}

// The receiving side of a stream transfer on the near end, the sender's end read raw.
class CancelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(link.open());
        ASSERT_TRUE(link.limitBlocking(5));
        stream = CustomDataStream(link.near.get());
    }
    QByteArray fromReceiver(int n) {
        QByteArray bytes(n, '\0');
        // A short read gives a shorter array, and a negative result or the end of the stream an
        // empty one.
        bytes.resize(std::max(0, link.far->recvo(bytes.data(), n, 0)));
        return bytes;
    }
    // Declared before the stream, so it is destroyed after it: the stream points at the near end.
    Loopback link;
    CustomDataStream stream;
};

TEST_F(CancelTest, CancelSendsTheFileIdToTheSender) {
    const QByteArray id = "0123456789abcdef0123456789abcdef";
    LFile entry;
    entry.setFileId(id);
    entry.setCustomDataStream(&stream);
    entry.cancelFileTransfer();
    EXPECT_FALSE(entry.notCancelled());
    // The id has 32 characters; the wire form adds four bytes, which makes 36.
    EXPECT_EQ(fromReceiver(36), wire::str(id));
}

// The entry must be marked as cancelled even when the id can no longer be sent.
TEST_F(CancelTest, CancelSurvivesAClosedConnection) {
    stream.close();
    LFile entry;
    entry.setFileId("abc");
    entry.setCustomDataStream(&stream);
    EXPECT_NO_THROW(entry.cancelFileTransfer());
    EXPECT_FALSE(entry.notCancelled());
    EXPECT_EQ(fromReceiver(1), ""); // nothing but the end of the stream
}

TEST(LFileCancel, WithoutAStreamOnlyMarksTheEntry) {
    LFile entry;
    entry.setFileId("abc");
    entry.cancelFileTransfer();
    EXPECT_FALSE(entry.notCancelled());
}

} // namespace
