/*
 * Checks the block-wise sources and sinks behind IOInter: bytes in memory, files, registered blobs
 * and a device that fails after a set number of bytes. One table drains each kind of source
 * through the common interface, where a positive result is a byte count, 0 is the end and a
 * negative one is an error. The later tests pin down what differs between the classes, such as
 * error codes, seek limits and behaviour after closing. Position is checked throughout, since
 * reads, writes and seeks all share it.
 */
#include "transfer/stream/IOUtils.h"
#include "transfer/stream/ByteArrayIOUtils.h"
#include "transfer/stream/ResourceIOUtils.h"

#include "support/FailDevice.h"
#include "support/Files.h"
#include "support/RandomBytes.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Each digit equals its own offset, so the bytes read show where a read began.
const QByteArray kTen = "0123456789";

class IOUtilsTest : public ::testing::Test {
protected:
    QString fileWith(const QByteArray& content, const QString& name = "data.bin") {
        const QString path = dir.filePath(name);
        // A fatal assertion needs a void function, so a failed write is only recorded here and the
        // path is returned anyway.
        EXPECT_TRUE(writeFile(path, content));
        return path;
    }
    // Every test gets a new fixture and so a new folder, which lets them all use the default name
    // data.bin.
    QTemporaryDir dir;
};

// What a sender gets when it reads a source block by block until the end or an error.
struct Drained {
    QByteArray bytes;
    // Starts positive so that the loop in drain runs at least once; afterwards it holds 0 for the
    // end or the error code.
    int last = 1;
};
Drained drain(IOInter& io, int block) {
    Drained out;
    std::vector<char> buffer(static_cast<size_t>(block));
    // The limit stops a source that never reports its end. Ten bytes in blocks of 4 need only four
    // reads: 4, 4, 2 and 0.
    for (int i = 0; i < 1000 && out.last > 0; ++i) {
        out.last = io.read(buffer.data(), block);
        if (out.last > 0)
            out.bytes.append(buffer.data(), out.last);
    }
    return out;
}

TEST_F(IOUtilsTest, EverySourceReadsToItsEndOrItsFault) {
    // Static storage keeps the bytes alive after the test, so the pointer given to the registry
    // stays valid.
    static const QByteArray blobBytes = kTen;
    ResourceIOUtils::registerBlob(
        {"drain-blob", reinterpret_cast<const unsigned char*>(blobBytes.constData()), 10});
    const QString path = fileWith(kTen);
    struct Case {
        const char* label;
        std::function<std::unique_ptr<IOInter>()> open;
        QByteArray bytes;
        int last;
    };
    // Sources are built through functions, so each is opened only when its row runs. In the row
    // that breaks after 6, the six good bytes must arrive before the -1, not be lost with it.
    const std::vector<Case> cases = {
        {"bytes", [] { return std::make_unique<ByteArrayIOUtils>(kTen); }, kTen, 0},
        {"file", [&] { return std::make_unique<IOUtils>(path, QIODevice::ReadOnly); }, kTen, 0},
        {"blob", [] { return std::make_unique<ResourceIOUtils>("drain-blob"); }, kTen, 0},
        {"unknown blob", [] { return std::make_unique<ResourceIOUtils>("no-such-blob"); }, "", -1},
        {"breaks after 6", [] { return std::make_unique<FailDevice>(kTen, 6); }, "012345", -1},
        {"breaks at once", [] { return std::make_unique<FailDevice>(kTen, 0); }, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<IOInter> io = c.open();
        const Drained got = drain(*io, 4);
        EXPECT_EQ(got.bytes, c.bytes);
        EXPECT_EQ(got.last, c.last);
        // The position counts delivered bytes only; neither the end nor an error may move it.
        EXPECT_EQ(io->getSeek(), c.bytes.size());
    }
}

TEST(ByteArrayIOUtilsTest, ReadsInBlocksThenReportsTheEnd) {
    ByteArrayIOUtils io(kTen);
    char buffer[4];
    const int expected[] = {4, 4, 2, 0};
    QByteArray got;
    for (int n : expected) {
        ASSERT_EQ(io.read(buffer, 4), n);
        got.append(buffer, n);
    }
    EXPECT_EQ(got, kTen);
    EXPECT_EQ(io.getFileSize(), 10);
    // Writing to this source takes no bytes and reports 0, not an error code.
    EXPECT_EQ(io.write("x", 1), 0);
}

TEST(ByteArrayIOUtilsTest, SeekStaysWithinTheBytes) {
    ByteArrayIOUtils io(kTen);
    // Position 10 is valid because it equals the size and means the end; 11 is refused. The
    // refused seeks come after a move to 5, so a reset to 0 would be noticed.
    const std::pair<long long, long long> cases[] = {{5, 5}, {11, -1}, {-1, -1}, {10, 10}, {0, 0}};
    for (auto [pos, result] : cases) {
        SCOPED_TRACE(pos);
        const long long before = io.getSeek();
        EXPECT_EQ(io.setSeek(pos), result);
        EXPECT_EQ(io.getSeek(), result < 0 ? before : pos);
    }
    char buffer[8];
    io.setSeek(7);
    ASSERT_EQ(io.read(buffer, 8), 3);
    EXPECT_EQ(QByteArray(buffer, 3), "789");
}

TEST(ByteArrayIOUtilsTest, BadArgumentsGiveMinusOne) {
    ByteArrayIOUtils io(kTen);
    char buffer[4];
    EXPECT_EQ(io.read(nullptr, 4), -1);
    EXPECT_EQ(io.read(buffer, 0), -1);
    EXPECT_EQ(io.read(buffer, -4), -1);
    // Rejected arguments must not consume anything.
    EXPECT_EQ(io.getSeek(), 0);
}

TEST_F(IOUtilsTest, NonPositiveLengthsGiveMinusThree) {
    IOUtils io(fileWith(kTen), QIODevice::ReadWrite);
    ASSERT_TRUE(io.isOpen());
    char buffer[4];
    EXPECT_EQ(io.read(buffer, 0), -3);
    EXPECT_EQ(io.read(buffer, -1), -3);
    EXPECT_EQ(io.write("abc", 0), -3);
    EXPECT_EQ(io.write("abc", -2), -3);
    // The three-argument form takes data, offset and length, so this is a zero length at offset 1.
    EXPECT_EQ(io.write("abc", 1, 0), -3);
    EXPECT_EQ(io.getSeek(), 0);
    EXPECT_EQ(io.getFileSize(), 10);
}

TEST_F(IOUtilsTest, WritesCreateTruncateAndAdvance) {
    const QString path = fileWith("old content that is long");
    {
        // The inner scope destroys io, and so closes the file, before the content is read back.
        IOUtils io(path, QIODevice::WriteOnly);
        ASSERT_TRUE(io.isOpen());
        EXPECT_EQ(io.getFilePath(), path);
        // WriteOnly has already emptied the old file at this point.
        EXPECT_EQ(io.getFileSize(), 0);
        // Offset 6 and length 5 select "world" from the source buffer; the offset does not move
        // the position in the file.
        EXPECT_EQ(io.write("hello world", 6, 5), 5);
        EXPECT_EQ(io.write("!?", 1), 1);
        EXPECT_EQ(io.getSeek(), 6);
        EXPECT_EQ(io.getFileSize(), 6);
    }
    EXPECT_EQ(readFile(path), "world!");
}

TEST_F(IOUtilsTest, ReadsFollowSeeks) {
    IOUtils io(fileWith(kTen), QIODevice::ReadOnly);
    char buffer[4];
    EXPECT_EQ(io.setSeek(6), 6);
    ASSERT_EQ(io.read(buffer, 4), 4);
    EXPECT_EQ(QByteArray(buffer, 4), "6789");
    EXPECT_EQ(io.getSeek(), 10);
    EXPECT_EQ(io.read(buffer, 4), 0);
    EXPECT_EQ(io.setSeek(-1), -1);
    EXPECT_EQ(io.getSeek(), 10);
    io.close();
    // Only the sign of the read error is fixed here, whereas a failed seek must give exactly -1.
    EXPECT_LT(io.read(buffer, 4), 0);
    EXPECT_EQ(io.setSeek(0), -1);
}

TEST_F(IOUtilsTest, MissingFileDoesNotOpen) {
    IOUtils io(dir.filePath("missing"), QIODevice::ReadOnly);
    char buffer[4];
    EXPECT_FALSE(io.isOpen());
    EXPECT_LT(io.read(buffer, 4), 0);
    EXPECT_EQ(io.setSeek(0), -1);
}

TEST_F(IOUtilsTest, DeleteFileRemovesIt) {
    const QString path = fileWith(kTen);
    IOUtils io(path, QIODevice::ReadOnly);
    EXPECT_TRUE(io.deleteFile());
    // io is still in scope here, so the file has to be gone without waiting for the destructor.
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(IOUtilsTest, ReadsAWholeChunkInOneCall) {
    const int chunk = 1 << 20;
    const QByteArray content = randomBytes(chunk + 10, 1);
    IOUtils io(fileWith(content), QIODevice::ReadOnly);
    const Drained got = drain(io, chunk);
    // Comparing inside EXPECT_TRUE keeps a failure from printing a megabyte of random bytes.
    EXPECT_TRUE(got.bytes == content);
    EXPECT_EQ(got.last, 0);
    EXPECT_EQ(io.getSeek(), chunk + 10);
}

TEST_F(IOUtilsTest, PositionsBeyondFourGiB) {
    const long long size = 5LL << 30;
    // Cut to 32 bits this position would become 123, so a narrowed offset anywhere would show up
    // as a wrong place.
    const long long pos = (4LL << 30) + 123;
    const QString path = dir.filePath("sparse.bin");
    {
        QFile f(path);
        // resize extends the file without writing its data. File systems that cannot do this skip
        // the test.
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
            GTEST_SKIP() << "no room for a sparse file of 5 GiB";
    }
    {
        IOUtils io(path, QIODevice::ReadWrite);
        EXPECT_EQ(io.getFileSize(), size);
        ASSERT_EQ(io.setSeek(pos), pos);
        EXPECT_EQ(io.write("tail", 4), 4);
        EXPECT_EQ(io.getSeek(), pos + 4);
    }
    IOUtils io(path, QIODevice::ReadOnly);
    char buffer[8] = {};
    ASSERT_EQ(io.setSeek(pos - 2), pos - 2);
    ASSERT_EQ(io.read(buffer, 8), 8);
    // The read starts two bytes before the tail, so zeros from the hole surround it. The explicit
    // length is needed because the literal contains NUL bytes.
    EXPECT_EQ(QByteArray(buffer, 8), QByteArray("\0\0tail\0\0", 8));
    EXPECT_EQ(io.getSeek(), pos + 6);
    ASSERT_EQ(io.setSeek(size - 3), size - 3);
    EXPECT_EQ(io.read(buffer, 8), 3);
    EXPECT_EQ(io.getSeek(), size);
}

TEST(ResourceIOUtilsTest, ReadsARegisteredBlobUntilClosed) {
    static const unsigned char bytes[] = {'a', 'b', 'c', 'd', 'e'};
    ResourceIOUtils::registerBlob({"five-bytes", bytes, 5});
    ResourceIOUtils io("five-bytes");
    char buffer[8];
    EXPECT_EQ(io.getFileSize(), 5);
    EXPECT_EQ(io.setSeek(3), 3);
    ASSERT_EQ(io.read(buffer, 8), 2);
    EXPECT_EQ(QByteArray(buffer, 2), "de");
    EXPECT_EQ(io.read(buffer, 8), 0);
    EXPECT_EQ(io.setSeek(6), 6); // stored unchecked, refused by the next read
    EXPECT_EQ(io.read(buffer, 8), -1);
    EXPECT_EQ(io.getSeek(), 6);
    // Going back to a valid position makes sure the next -1 comes from closing and not from the
    // bad seek.
    io.setSeek(0);
    io.close();
    EXPECT_EQ(io.read(buffer, 8), -1);
    EXPECT_EQ(io.getFileSize(), -1);
    EXPECT_EQ(io.write("x", 1), 0);
}

TEST(ResourceIOUtilsTest, UnknownNamesAndIndexesFail) {
    char buffer[4];
    EXPECT_EQ(ResourceIOUtils::openData("not registered"), -1);
    EXPECT_EQ(ResourceIOUtils("not registered").getFileSize(), -1);
    EXPECT_EQ(ResourceIOUtils::readData(-1, buffer, 0, 4), -1);
    // A negative index and one far above the few blobs registered here must both be refused.
    EXPECT_EQ(ResourceIOUtils::readData(1 << 20, buffer, 0, 4), -1);
}

TEST(FailDeviceTest, WritesStopAtTheBudget) {
    FailDevice io("", 5);
    EXPECT_EQ(io.write("abc", 3), 3);
    // Three of the five bytes are used up, so only "de" of "defg" fits. A partial write reports
    // its count, and the error appears on the next call.
    EXPECT_EQ(io.write("defg", 4), 2);
    EXPECT_EQ(io.write("h", 1), -1);
    EXPECT_EQ(io.content(), "abcde");
}

} // namespace
