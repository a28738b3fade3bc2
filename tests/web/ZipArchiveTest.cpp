// The archive layer on its own: what it writes, as other programs read it back, and what it
// refuses.
#include "web/ZipArchive.h"
#include "ZipCheck.h"
#include "support/Files.h"
#include "support/RandomBytes.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

// Opens an archive owned by the returned ZipArchive, which closes it on reset or at the end of its
// scope. The encoded name is a temporary that lives until the whole expression ends, long enough
// for zip_open to read it. A refused open yields a null ZipArchive, which callers test as a bool.
ZipArchive openZip(const QString& path, int level = 6, char mode = 'w') {
    return ZipArchive(zip_open(QFile::encodeName(path).constData(), level, mode));
}

TEST(ZipArchive, EveryCallIsSafeOnANullArchive) {
    // A valid byte and length leave the null handle as the one reason for the write to fail.
    const char byte = 'x';
    EXPECT_LT(zip_entry_open(nullptr, "a.txt"), 0);
    EXPECT_LT(zip_entry_write(nullptr, &byte, 1), 0);
    EXPECT_LT(zip_entry_close(nullptr), 0);
    zip_close(nullptr);
    ZipArchive none; // the deleter is not called on null, but the call must hold as well
}

TEST(ZipArchive, EntriesWrittenInPiecesReadBackByThreeReaders) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.zip");
    // The line takes 10 bytes in UTF-8 (three characters of 3 bytes and a newline), so the text is
    // 50000 bytes and the loop below writes it in 50 pieces of 1000.
    const QByteArray text = QByteArray("第一行\n").repeated(5000);
    // Random bytes hardly compress, and 3145745 of them go in with a single call, the opposite of
    // the small repetitive pieces above.
    const QByteArray noise = randomBytes(3 * 1024 * 1024 + 17, 7);
    {
        // The inner scope matters: the archive is complete once zip is destroyed at its end, and
        // the readers below open the file by path.
        ZipArchive zip = openZip(path, 6, 'w');
        ASSERT_TRUE(zip);
        ASSERT_EQ(zip_entry_open(zip.get(), "照片/说明.txt"), 0);
        for (qsizetype at = 0; at < text.size(); at += 1000)
            ASSERT_EQ(zip_entry_write(zip.get(), text.constData() + at,
                                      size_t(std::min<qsizetype>(1000, text.size() - at))),
                      0);
        ASSERT_EQ(zip_entry_close(zip.get()), 0);
        ASSERT_EQ(zip_entry_open(zip.get(), "noise.bin"), 0);
        ASSERT_EQ(zip_entry_write(zip.get(), noise.constData(), size_t(noise.size())), 0);
        ASSERT_EQ(zip_entry_close(zip.get()), 0);
        ASSERT_EQ(zip_entry_open(zip.get(), "empty"), 0);
        // A null buffer is accepted with length 0; OneEntryOpenAtATime checks that it is refused
        // with length 1.
        ASSERT_EQ(zip_entry_write(zip.get(), nullptr, 0), 0);
        // left open: closing the archive closes it
    }
    EXPECT_EQ(unzipTest(path).exitCode, 0) << unzipTest(path).output.constData();
    // Kept in a variable because both the exit code and the printed verdict are checked from a
    // single run.
    const ToolRun seven = sevenZipTest(path);
    EXPECT_EQ(seven.exitCode, 0) << seven.output.constData();
    EXPECT_TRUE(seven.output.contains("Everything is Ok")) << seven.output.constData();
    // Compares size, SHA-256, flags and method exactly, so the empty entry too must be marked as
    // deflated and carry the UTF-8 name flag. The map is keyed by name, so the order of entries in
    // the archive is not checked.
    EXPECT_EQ(pythonEntries(path), (PyEntries{{"照片/说明.txt", deflated(text)},
                                              {"noise.bin", deflated(noise)},
                                              {"empty", deflated({})}}));
}

// Walks one archive through calls made in the wrong state, mixed with valid ones, to show that a
// refusal leaves the archive usable.
TEST(ZipArchive, OneEntryOpenAtATime) {
    QTemporaryDir dir;
    ZipArchive zip = openZip(dir.filePath("a.zip"), 6, 'w');
    ASSERT_TRUE(zip);
    const char byte = 'x';
    EXPECT_LT(zip_entry_write(zip.get(), &byte, 1), 0) << "no entry is open";
    EXPECT_LT(zip_entry_close(zip.get()), 0) << "no entry is open";
    EXPECT_LT(zip_entry_open(zip.get(), ""), 0) << "an entry needs a name";
    ASSERT_EQ(zip_entry_open(zip.get(), "a"), 0);
    EXPECT_LT(zip_entry_open(zip.get(), "b"), 0) << "a is still open";
    EXPECT_LT(zip_entry_write(zip.get(), nullptr, 1), 0);
    // Succeeds because the refused open of "b" and the refused null write left "a" open and
    // undamaged.
    EXPECT_EQ(zip_entry_write(zip.get(), &byte, 1), 0);
    EXPECT_EQ(zip_entry_close(zip.get()), 0);
    EXPECT_LT(zip_entry_close(zip.get()), 0) << "closed already";
    // Closes the archive before Python reads it; the file is not complete until then.
    zip.reset();
    // One entry holding one byte: the empty name, "b" and the failed writes left no trace.
    EXPECT_EQ(pythonEntries(dir.filePath("a.zip")), (PyEntries{{"a", deflated("x")}}));
}

// The archive file is always new: nothing that exists, and no link, is ever written through.
TEST(ZipArchive, RefusesWhatExistsAndLinks) {
    QTemporaryDir dir;
    const QString target = dir.filePath("target");
    ASSERT_TRUE(writeFile(dir.filePath("taken.zip"), "keep"));
    // The target does not exist, so opening through this link would create it; the check on target
    // after the loop would notice.
    ASSERT_TRUE(QFile::link(target, dir.filePath("dangling.zip")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("real")));
    ASSERT_TRUE(QFile::link(dir.filePath("real"), dir.filePath("linked")));
    const struct {
        QString path;
        char mode;
        const char* why;
    } cases[] = {
        {dir.filePath("taken.zip"), 'w', "a file of that name exists"},
        {dir.filePath("dangling.zip"), 'w', "the name is a link to a file not there yet"},
        {dir.filePath("linked/new.zip"), 'w', "the folder is reached through a link"},
        {dir.filePath("missing/new.zip"), 'w', "the folder does not exist"},
        {dir.filePath("real/new.zip"), 'r', "only new archives are written"},
        {dir.filePath("real/new.zip"), 'a', "only new archives are written"},
    };
    // Each case must give a null archive. The checks after the loop then look for side effects:
    // the taken file keeps its bytes, the link's target is still absent and the real folder is
    // empty.
    for (const auto& c : cases) {
        ZipArchive zip = openZip(c.path, 6, c.mode);
        EXPECT_FALSE(zip) << c.why;
    }
    EXPECT_EQ(readFile(dir.filePath("taken.zip")), "keep");
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(filesUnder(dir.filePath("real")), QStringList());
    // The same path that was refused with 'r', with 'a' and through the linked folder opens with
    // 'w', so the refusals were due to the mode and the link. The temporary archive is closed at
    // the end of this statement.
    EXPECT_TRUE(openZip(dir.filePath("real/new.zip")));
    // In Qt's permission bits 0x0070 is the group's and 0x0007 everyone else's read, write and
    // execute, so a zero result means that neither has any access.
    EXPECT_EQ(QFileInfo(dir.filePath("real/new.zip")).permissions() & 0x0077, 0)
        << "the archive is the owner's alone";
}

TEST(ZipArchive, TheLevelIsTheDeflateLevel) {
    QTemporaryDir dir;
    // Words in a random order: what a faster level leaves on the table shows in the size.
    const QByteArray noise = randomBytes(200000, 3);
    static const char* words[] = {"archive ", "folder ",  "picture ", "upload ", "browser ",
                                  "entry ",   "deflate ", "level ",   "name\n",  "size "};
    QByteArray text;
    // The cast to uchar keeps the index in 0 to 9 where char is signed: a byte of 0xFF is 255 and
    // picks word 5, while -1 % 10 would index before the array.
    for (char c : noise)
        text += words[uchar(c) % 10];
    qint64 sizes[2] = {};
    const int levels[2] = {1, 9};
    for (int i = 0; i < 2; ++i) {
        const QString path = dir.filePath(QString("level%1.zip").arg(levels[i]));
        {
            // The entry is left open on purpose; leaving the scope closes it and the archive, so
            // the size read afterwards is the final one.
            ZipArchive zip = openZip(path, levels[i], 'w');
            ASSERT_TRUE(zip);
            ASSERT_EQ(zip_entry_open(zip.get(), "t"), 0);
            ASSERT_EQ(zip_entry_write(zip.get(), text.constData(), size_t(text.size())), 0);
        }
        sizes[i] = QFileInfo(path).size();
        EXPECT_EQ(unzipTest(path).exitCode, 0);
    }
    EXPECT_LT(sizes[1], sizes[0]) << "level 9 packs tighter than level 1";
    // Even level 1 must at least halve the text, so the comparison above is between two compressed
    // results and not with a stored one.
    EXPECT_LT(sizes[0], text.size() / 2);
}

} // namespace
