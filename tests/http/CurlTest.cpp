// The driver as curl sees it: status lines and fields, ranges, large downloads and uploads.
#include "HttpClients.h"

#include "support/Files.h"
#include "support/RandomBytes.h"
#include "support/Sha256.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <thread>
#include <utility>
#include <vector>

namespace {

struct StatusCase {
    const char* name;
    QStringList args;
    const char* path;
    int status;
    QByteArray body; // empty: any body
};

TEST_F(DriverTest, AnswersEveryRouteWithItsStatus) {
    // Hex keeps the random bytes printable, so they can travel as a command-line argument: 12
    // bytes make 24 characters.
    const QByteArray posted = randomBytes(12, 7).toHex();
    const StatusCase cases[] = {
        {"a route", {}, "/tiny", 200, "ok"},
        {"a file that is not there", {}, "/file/nothing-here.bin", 404, {}},
        {"GET where only POST is routed", {}, "/postonly", 405, {}},
        {"POST where it is routed", {"-d", "x"}, "/postonly", 200, "posted"},
        {"a handler that throws", {}, "/boom", 500, {}},
        {"no route at all", {}, "/no/such/route", 404, {}},
        {"the catch-all, which takes what ends in a slash", {}, "/no/such/route/", 200, "index"},
        {"a body sent back", {"--data-binary", QString::fromLatin1(posted)}, "/echo", 200, posted},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CurlAnswer got = curl(c.args, driver.url(QString::fromLatin1(c.path)));
        // A zero exit is required for the 404, 405 and 500 rows too: curl reports an HTTP error as
        // a completed transfer unless told otherwise.
        ASSERT_EQ(got.exitCode, 0) << got.errors.toStdString();
        EXPECT_EQ(got.status, c.status);
        // The announced length must match the bytes that arrived, for error answers as well as for
        // good ones.
        EXPECT_EQ(got.header("content-length").toLongLong(), got.body.size());
        EXPECT_EQ(got.header("connection"), "close");
        if (!c.body.isEmpty()) {
            EXPECT_EQ(got.body, c.body);
        }
        if (c.status >= 400) { // the canned answers say what went wrong
            EXPECT_TRUE(got.body.startsWith(QByteArray::number(c.status))) << got.body.data();
        }
    }
}

struct RangeCase {
    const char* range; // nullptr: no Range field
    int status;
    const char* contentRange; // nullptr: no such field
    // Slice of the file expected as the body. The 416 rows use 0 and 0, so their body must be
    // empty.
    qsizetype first;
    qsizetype length;
};

TEST_F(DriverTest, ServesTheRangesCurlAsksFor) {
    const QByteArray content = randomBytes(1000, 11);
    ASSERT_TRUE(writeFile(served("r.bin"), content));
    // A last byte past the end is cut: 900-5000 gives 900-999, so 100 bytes. A first byte at or
    // past 1000, or one behind the last byte, gives 416 and a field with only the total size. The
    // largest signed 64-bit number checks that last + 1 is not computed carelessly.
    const RangeCase cases[] = {
        {"0-", 206, "bytes 0-999/1000", 0, 1000},
        {"100-199", 206, "bytes 100-199/1000", 100, 100},
        {"999-999", 206, "bytes 999-999/1000", 999, 1},
        {"900-5000", 206, "bytes 900-999/1000", 900, 100},          // cut at the end of the file
        {"1-9223372036854775807", 206, "bytes 1-999/1000", 1, 999}, // the largest last byte
        {"500-100", 416, "bytes */1000", 0, 0},                     // ends before it starts
        {"1000-", 416, "bytes */1000", 0, 0},
        {"5000-", 416, "bytes */1000", 0, 0},
        {nullptr, 200, nullptr, 0, 1000},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "no range");
        const QStringList args =
            c.range ? QStringList{"-r", QString::fromLatin1(c.range)} : QStringList{};
        const CurlAnswer got = curl(args, driver.url("/file/r.bin"));
        ASSERT_EQ(got.exitCode, 0) << got.errors.toStdString();
        EXPECT_EQ(got.status, c.status);
        // Compares presence in both directions, so a Content-Range on the plain 200 answer fails
        // too.
        EXPECT_EQ(got.has("content-range"), c.contentRange != nullptr);
        if (c.contentRange) {
            EXPECT_EQ(got.header("content-range"), QString::fromLatin1(c.contentRange));
        }
        EXPECT_EQ(got.header("content-length").toLongLong(), c.length);
        EXPECT_EQ(got.body, content.mid(c.first, c.length));
        // Accept-Ranges belongs to the partial answers and must be absent from the full one; for
        // 416 the test asks nothing.
        if (c.status == 206) {
            EXPECT_EQ(got.header("accept-ranges"), "bytes");
        }
        if (c.status == 200) {
            EXPECT_FALSE(got.has("accept-ranges"));
        }
    }
}

struct Download {
    // Stays -1 if curl doesn't start, doesn't finish in time or crashes, so such a result can't
    // pass for success.
    int exitCode = -1;
    long long bytes = 0;
    QByteArray sha;
    QString errors;
};

// The body goes into the hash as curl writes it, so that a download of GiBs takes no disk.
Download downloadHashed(const QString& url, const QString& headerFile) {
    QProcess p;
    p.setReadChannel(QProcess::StandardOutput);
    // The body goes to standard output and the header fields to their own file, which keeps them
    // out of the hash. curl's limit of 150 seconds is below the 160 of the loop, so curl normally
    // gives up first and reports its own error.
    p.start(kCurl,
            {"-q", "-sS", "--noproxy", "*", "--max-time", "150", "-D", headerFile, "-o", "-", url});
    Download out;
    if (!p.waitForStarted(5000))
        return out;
    Sha256 hash;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 160000) {
        // Taken before the read, so that output arriving together with the exit is still
        // collected. The loop ends only after a pass that began with curl stopped and found
        // nothing left to read.
        const bool running = p.state() != QProcess::NotRunning;
        if (running)
            p.waitForReadyRead(1000);
        const QByteArray got = p.readAllStandardOutput();
        hash.add(got);
        out.bytes += got.size();
        if (!running && got.isEmpty())
            break;
    }
    // The loop ran out of time. The exit code keeps its -1, while the byte count shows how far the
    // download came.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        return out;
    }
    out.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    out.sha = hash.hex();
    out.errors = QString::fromUtf8(p.readAllStandardError());
    return out;
}

TEST_F(DriverTest, DownloadsTwoGibibytesIntact) {
    // Equals 2^31, one more than a signed 32-bit number can hold, so a length kept in an int would
    // overflow.
    constexpr long long size = 2LL * 1024 * 1024 * 1024;
    const QString path = served("big.bin");
    ASSERT_TRUE(writeSparseRandom(path, size, 21));
    QByteArray expected;
    // Hashes the file while it is being downloaded, to save time. The thread writes to expected,
    // so that may be read only after the join. No ASSERT may stand between here and the join: its
    // early return would destroy a running thread object, which ends the process.
    std::thread hashing([&] { expected = sha256(path); });
    Download got;
    long long growth = 0;
    {
        const MemoryWatch memory(driver.pid());
        got = downloadHashed(driver.url("/file/big.bin"), base.filePath("headers.txt"));
        // Read while the watch still exists and after the download is complete, so the figure
        // covers the transfer alone and not the range requests below.
        growth = memory.growthKiB();
    }
    hashing.join();
    // Ranges past the 32-bit offsets, read against the file itself.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The last 1000 bytes, then 65536 bytes from the middle of the file.
    for (const auto& [first, last] :
         {std::pair<qint64, qint64>{size - 1000, size - 1}, {size / 2, size / 2 + 65535}}) {
        SCOPED_TRACE(first);
        const CurlAnswer part =
            curl({"-r", QStringLiteral("%1-%2").arg(first).arg(last)}, driver.url("/file/big.bin"));
        EXPECT_EQ(part.status, 206);
        EXPECT_EQ(part.header("content-range"),
                  QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(size));
        // Both ends of a range are included, hence last - first + 1 below: size - 1000 to size - 1
        // is 1000 bytes.
        ASSERT_TRUE(file.seek(first));
        EXPECT_TRUE(part.body == file.read(last - first + 1)) << "other bytes than the file's";
    }
    file.close();
    // The checks below need only the results in memory and the header file, so 2 GiB are released
    // before an ASSERT can leave the test.
    QFile::remove(path);
    ASSERT_EQ(got.exitCode, 0) << got.errors.toStdString();
    const CurlAnswer header = parseCurlOutput(readFile(base.filePath("headers.txt")));
    EXPECT_EQ(header.status, 200);
    EXPECT_EQ(header.header("content-length").toLongLong(), size);
    // Checked apart from the hash, because a wrong count tells a cut download from one with
    // altered bytes.
    EXPECT_EQ(got.bytes, size);
    EXPECT_EQ(got.sha, expected);
    // The kernel moves the file to the socket: a server that read it through its own memory
    // in pieces would stay far below this too, one that held it whole would pass it 60 times.
    EXPECT_LT(growth, 32 * 1024) << "KiB";
    std::printf("[ figures  ] 2 GiB download: driver grew by %lld KiB\n", growth);
}

// The driver's answer to an upload.
struct Stored {
    // 0 and the -1 of the size stand for an answer that didn't arrive or couldn't be read; a real
    // empty file reports size 0.
    int status = 0;
    QString fileName;
    long long fileSize = -1;
    QString filePath;
};

Stored upload(const DriverProcess& driver, const QString& source, const QString& nameSent) {
    // The filename part replaces the name curl would send by itself, so the source file can have
    // any name. Both values go into one arg() call, so a percent sign with a digit in the first is
    // not taken for a placeholder.
    const CurlAnswer got =
        curl({"-F", QStringLiteral("file=@%1;filename=%2").arg(source, nameSent)},
             driver.url("/upload"), 120000);
    Stored out;
    out.status = got.status;
    // A body that isn't a JSON object gives an empty one here, and the fields below then get empty
    // strings and -1.
    const QJsonObject answer = QJsonDocument::fromJson(got.body).object();
    out.fileName = answer.value("fileName").toString();
    out.fileSize = answer.value("fileSize").toInteger(-1);
    out.filePath = answer.value("filePath").toString();
    return out;
}

bool isInside(const QString& path, const QString& folder) {
    // Links and ".." are resolved on both sides before comparing. Only a file directly in the
    // folder passes, not one in a subfolder, and a missing file fails because its canonical path
    // is empty.
    return QFileInfo(path).canonicalPath() == QFileInfo(folder).canonicalFilePath();
}

struct UploadCase {
    const char* name;
    long long size;
};

TEST_F(DriverTest, StoresUploadsIntact) {
    // No content at all, a body of 300 MiB, and a name beyond ASCII.
    const UploadCase cases[] = {
        {"empty.bin", 0},
        {"large.bin", 300LL * 1024 * 1024},
        {"naïve café ✓.txt", 1000}, // the name arrives as UTF-8 bytes
    };
    unsigned seed = 31;
    for (const UploadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The seed also numbers the source file. It must be read here before the next statement
        // raises it for the following case.
        const QString source = base.filePath(QStringLiteral("source-%1").arg(seed));
        ASSERT_TRUE(writeRandomFile(source, c.size, seed++));
        const Stored stored = upload(driver, source, QString::fromUtf8(c.name));
        EXPECT_EQ(stored.status, 200);
        EXPECT_EQ(stored.fileName, QString::fromUtf8(c.name));
        EXPECT_EQ(stored.fileSize, c.size);
        EXPECT_TRUE(isInside(stored.filePath, uploads)) << stored.filePath.toStdString();
        EXPECT_EQ(QFileInfo(stored.filePath).size(), c.size);
        // Size and hash are taken from the file on disk, so they test what was stored and not what
        // the driver says about it.
        EXPECT_EQ(sha256(stored.filePath), sha256(source));
        // Removed inside the loop, so the two large files don't stay around for the next case.
        QFile::remove(source);
        QFile::remove(stored.filePath);
    }
}

struct ClimbingCase {
    const char* sent;
    const char* stored;
};

TEST_F(DriverTest, KeepsUploadedNamesInsideTheUploadFolder) {
    const QString source = base.filePath("source.txt");
    ASSERT_TRUE(writeFile(source, randomBytes(100, 41).toHex()));
    // Taken after source.txt is written, so that file is part of the starting list and only the
    // uploads come on top.
    const QStringList before = filesUnder(base.path());
    // Only the last part of the path may survive, whether the rest climbs, descends first or is
    // absolute.
    const ClimbingCase cases[] = {
        {"../../x.txt", "x.txt"},
        {"deeper/../../../../y.txt", "y.txt"},
        {"/an/absolute/z.txt", "z.txt"},
    };
    QStringList expected = before;
    for (const ClimbingCase& c : cases) {
        SCOPED_TRACE(c.sent);
        const Stored stored = upload(driver, source, QString::fromLatin1(c.sent));
        EXPECT_EQ(stored.status, 200);
        EXPECT_EQ(stored.fileName, c.stored);
        EXPECT_TRUE(isInside(stored.filePath, uploads)) << stored.filePath.toStdString();
        EXPECT_EQ(readFile(QDir(uploads).filePath(c.stored)), readFile(source));
        // Relative to the test's folder, the form in which the list of found files is compared.
        expected << QDir(base.path()).relativeFilePath(QDir(uploads).filePath(c.stored));
    }
    // List comparison depends on order, and the new paths were appended at the end.
    expected.sort();
    // Nothing else anywhere below the test's folder, two levels above the upload folder.
    EXPECT_EQ(filesUnder(base.path()), expected);
    // The place where "../../x.txt" would land if it were followed from the upload folder.
    EXPECT_FALSE(QFile::exists(base.filePath("x.txt")));
}

TEST_F(DriverTest, GivesASecondUploadOfANameAFreeName) {
    // Different sizes and seeds, so swapped, cut or overwritten content can't go unnoticed.
    const QByteArray first = randomBytes(500, 51);
    const QByteArray second = randomBytes(700, 52);
    ASSERT_TRUE(writeFile(base.filePath("first.bin"), first));
    ASSERT_TRUE(writeFile(base.filePath("second.bin"), second));
    const Stored one = upload(driver, base.filePath("first.bin"), "same.bin");
    const Stored two = upload(driver, base.filePath("second.bin"), "same.bin");
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(two.status, 200);
    EXPECT_EQ(one.fileName, "same.bin");
    // The form of the new name is left open: it only has to exist and differ from the first.
    EXPECT_FALSE(two.fileName.isEmpty());
    EXPECT_NE(two.fileName, one.fileName);
    EXPECT_TRUE(isInside(two.filePath, uploads)) << two.filePath.toStdString();
    EXPECT_EQ(readFile(QDir(uploads).filePath(one.fileName)), first);
    EXPECT_EQ(readFile(QDir(uploads).filePath(two.fileName)), second);
    // Exactly two files, so no temporary or partial file may remain.
    EXPECT_EQ(filesUnder(uploads).size(), 2);
}

// Uploads of one name at the same moment race for it: each gets a file of its own, none is
// overwritten or mixed with another.
TEST_F(DriverTest, GivesParallelUploadsOfANameAFileEach) {
    constexpr int count = 8;
    std::vector<QByteArray> contents;
    for (int i = 0; i < count; ++i) {
        // A seed for each client, 81 to 88, makes the contents differ and shows whose bytes ended
        // up in which file.
        contents.push_back(randomBytes(1 << 20, 81 + i));
        ASSERT_TRUE(writeFile(base.filePath(QStringLiteral("part-%1.bin").arg(i)), contents[i]));
    }
    // Sized before the threads start. Each thread writes only its own element and the vector
    // doesn't grow, so no lock is needed.
    std::vector<Stored> stored(count);
    std::vector<std::thread> clients;
    for (int i = 0; i < count; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
        clients.emplace_back([&, i] {
            stored[i] =
                upload(driver, base.filePath(QStringLiteral("part-%1.bin").arg(i)), "race.bin");
        });
    }
    for (std::thread& t : clients)
        t.join();
    QSet<QString> names;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored[i].status, 200);
        // Equal names collapse in the set, so a final size of 8 proves that they all differ.
        names.insert(stored[i].fileName);
        // Compared inside EXPECT_TRUE, so a mismatch doesn't print two blocks of 1 MiB.
        EXPECT_TRUE(readFile(QDir(uploads).filePath(stored[i].fileName)) == contents[i])
            << "not the bytes this client sent";
    }
    EXPECT_EQ(names.size(), count);
    EXPECT_EQ(filesUnder(uploads).size(), count);
}

} // namespace
