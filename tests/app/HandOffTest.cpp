#include "app/HandOff.h"

#include "support/Sandbox.h"
#include "transfer/LFile.h"

#include <QFile>
#include <gtest/gtest.h>

#include <memory>

namespace {
QByteArray be32(int v) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char((unsigned(v) >> (24 - 8 * i)) & 0xff);
    return b;
}
QByteArray record(int cmd, int count, const QByteArray& data) {
    return be32(cmd) + be32(count) + be32(int(data.size())) + data;
}
QByteArray str(const QByteArray& s) {
    return be32(int(s.size())) + s;
}
} // namespace

TEST(HandOff, RecordLayoutIsCommandCountLengthThenStrings) {
    const QByteArray got = HandOff::encodePaths({"/a", QString::fromUtf8("/目录")});
    EXPECT_EQ(got, record(2000, 2, str("/a") + str("/目录")));
}

TEST(HandOff, DecodeTable) {
    struct Case {
        const char* what;
        QByteArray bytes;
        QStringList want;
    } cases[] = {
        {"two paths", record(2000, 2, str("/x") + str(QByteArray("/ü"))), {"/x", "/ü"}},
        {"no paths", record(2000, 0, {}), {}},
        {"count beyond the strings", record(2000, 3, str("/x")), {"/x", "", ""}},
        {"string longer than the data", record(2000, 1, be32(100) + "/x"), {""}},
        {"negative length", record(2000, 1, be32(-5) + "/x"), {""}},
        {"negative count", record(2000, -4, str("/x")), {}},
        {"short header", QByteArray("\x00\x00", 2), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HandOff::decodePaths(c.bytes), c.want) << c.what;
}

TEST(HandOff, HugeCountIsBoundedByTheRecordSize) {
    const QByteArray bytes = record(2000, 0x7fffffff, str("/x"));
    const QStringList got = HandOff::decodePaths(bytes);
    EXPECT_LE(got.size(), bytes.size());
    EXPECT_EQ(got.value(0), "/x");
    EXPECT_EQ(got.count(QString()), got.size() - 1);
}

TEST(HandOff, PathThatDoesNotFitIsLeftOutButCounted) {
    const QString big(HandOff::maxDataBytes, QChar('a'));
    const QByteArray got = HandOff::encodePaths({"/first", big, "/last"});
    EXPECT_EQ(got, record(2000, 3, str("/first") + str("/last")));
    EXPECT_EQ(HandOff::decodePaths(got), QStringList({"/first", "/last", ""}));
}

TEST(HandOff, EntriesOnlyForExistingPaths) {
    Sandbox box;
    QDir().mkpath(box.path("folder/inner"));
    QFile f(box.path("file.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("12345");
    f.close();
    std::vector<LFile*> raw = HandOff::entriesFromPaths(
        {box.path("file.txt"), box.path("missing"), "", box.path("folder/")});
    std::vector<std::unique_ptr<LFile>> entries(raw.begin(), raw.end());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->getFileName(), "file.txt");
    EXPECT_EQ(entries[0]->getFileSize(), 5);
    EXPECT_EQ(entries[0]->getPath(), box.path("file.txt"));
    EXPECT_FALSE(entries[0]->isDirectory());
    EXPECT_EQ(entries[1]->getFileName(), "folder");
    EXPECT_TRUE(entries[1]->isDirectory());
    EXPECT_EQ(entries[1]->getFileType(), LFile::FILE_TYPE_FOLDER);
}
