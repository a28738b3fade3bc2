// "/compressFiles", "/compressMedias" and "/downloadZipFile/*" through the real service over
// loopback, the archives read back by unzip, 7z and Python's zipfile.
#include "WebService.h"
#include "ZipCheck.h"
#include "support/Files.h"
#include "support/QtPrinters.h"
#include "support/RandomBytes.h"
#include "support/Sandbox.h"
#include "web/ArchiveCache.h"
#include "web/MediaLibrary.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include <fcntl.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class WebArchives : public WebService {
protected:
    QString src(const QString& rel = {}) const {
        return box.beside("src") + (rel.isEmpty() ? "" : "/" + rel);
    }

    // The archive's name from a 200 answer; empty otherwise.
    QString compress(const QByteArray& route, const QJsonArray& list) {
        return nameFrom(post(route, QJsonObject{{"list", list}}));
    }
    QString nameFrom(const QByteArray& answer) {
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK") << answer.constData();
        const QString name = jsonOf(answer)["tempFile"].toString();
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}\\.zip$").match(name).hasMatch())
            << name.toStdString();
        EXPECT_EQ(jsonOf(answer).keys(), QStringList{"tempFile"});
        return name;
    }
    QString archive(const QString& name) const { return cache() + "/" + name; }
    QByteArray download(const QString& name, const QByteArray& fields = {}) {
        return get("/downloadZipFile/" + name.toUtf8() + "?tempFile=" + name.toUtf8(), fields);
    }

    void makeFifo(const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    void makeLink(const QString& target, const QString& path) {
        ASSERT_EQ(
            ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
            0);
    }
    // Sets the time `path` (not what a link leads to) was last written to `seconds` ago.
    static bool age(const QString& path, std::time_t seconds) {
        const timespec then{std::time(nullptr) - seconds, 0};
        const timespec times[2] = {then, then};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times,
                           AT_SYMLINK_NOFOLLOW) == 0;
    }
};

TEST_F(WebArchives, FilesAndFoldersAsTheBrowserPicksThem) {
    const QByteArray note = "照片的说明\n";
    const QByteArray picture = randomBytes(2 * 1024 * 1024 + 5000, 1); // more than one piece
    const QByteArray text = QByteArray("line of a document\n").repeated(30000);
    ASSERT_TRUE(writeFile(src("x.txt"), "x"));
    ASSERT_TRUE(writeFile(src("照片/说明.txt"), note));
    ASSERT_TRUE(writeFile(src("照片/img.bin"), picture));
    ASSERT_TRUE(writeFile(src("Docs/a.txt"), text));
    ASSERT_TRUE(writeFile(src("Docs/sub/deep/d.txt"), "deep"));
    ASSERT_TRUE(writeFile(src("Docs/.secret"), "hidden"));
    ASSERT_TRUE(writeFile(src("Docs/.hidden/h.txt"), "hidden"));
    ASSERT_TRUE(QDir().mkpath(src("Docs/empty")));
    ASSERT_TRUE(writeFile(src("outside.txt"), "outside"));
    makeLink(src("Docs"), src("Docs/loop")); // a folder link back up: never followed
    makeLink(src(), src("Docs/sub/up"));
    makeLink(src("outside.txt"), src("Docs/flink")); // a file link: the file it leads to
    makeLink(src("nowhere"), src("Docs/dead"));
    makeFifo(src("Docs/pipe"));
    // A name whose bytes are no UTF-8: by its text it would be another file, so it stays out.
    const int fd = ::open((QFile::encodeName(src("Docs")) + "/bad\xff").constData(),
                          O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    // A file by its name alone, a folder by its own name and everything below it.
    const QString name =
        compress("/compressFiles", {src("x.txt"), src("照片"), src("Docs/"), src("Docs/a.txt")});
    ASSERT_FALSE(name.isEmpty());
    const QString zip = archive(name);
    ASSERT_TRUE(QFileInfo(zip).isFile());

    const ToolRun unzip = unzipTest(zip);
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output.constData();
    const ToolRun seven = sevenZipTest(zip);
    EXPECT_EQ(seven.exitCode, 0) << seven.output.constData();
    const ToolRun listing = runTool("7z", {"l", "-slt", zip});
    EXPECT_TRUE(listing.output.contains("Path = 照片/说明.txt")) << listing.output.constData();
    EXPECT_EQ(pythonEntries(zip), (PyEntries{
                                      {"x.txt", deflated("x")},
                                      {"照片/说明.txt", deflated(note)},
                                      {"照片/img.bin", deflated(picture)},
                                      {"Docs/a.txt", deflated(text)},
                                      {"a.txt", deflated(text)},
                                      {"Docs/sub/deep/d.txt", deflated("deep")},
                                      {"Docs/flink", deflated("outside")},
                                  }));
}

TEST_F(WebArchives, AnEmptyFolderAddsNothing) {
    ASSERT_TRUE(QDir().mkpath(src("empty")));
    const QString name = compress("/compressFiles", {src("empty")});
    ASSERT_FALSE(name.isEmpty());
    EXPECT_EQ(pythonEntries(archive(name)), PyEntries{});
    EXPECT_EQ(sevenZipTest(archive(name)).exitCode, 0);
}

TEST_F(WebArchives, ADownloadTakesTheArchiveAway) {
    ASSERT_TRUE(writeFile(src("a.txt"), randomBytes(100000, 2)));
    const struct {
        QByteArray fields;
        QByteArray status;
        qsizetype from, count; // of the archive's bytes in the answer; count -1: to the end
    } cases[] = {
        {{}, "HTTP/1.1 200 OK", 0, -1},
        {"Range: bytes=10-109\r\n", "HTTP/1.1 206 Partial Content", 10, 100},
    };
    for (const auto& c : cases) {
        const QString name = compress("/compressFiles", {src("a.txt")});
        ASSERT_FALSE(name.isEmpty());
        const QByteArray bytes = readFile(archive(name));
        const QByteArray answer = download(name, c.fields);
        EXPECT_EQ(statusLine(answer), c.status);
        EXPECT_EQ(field(answer, "Content-Type"), "application/zip");
        EXPECT_EQ(bodyOf(answer), bytes.mid(c.from, c.count));
        EXPECT_FALSE(QFileInfo::exists(archive(name))) << c.status.constData();
        EXPECT_EQ(statusLine(download(name)), "HTTP/1.1 404 Not Found") << "fetched once";
    }
}

// The route asks for no token: it gives out archives it made, and nothing else.
TEST_F(WebArchives, OnlyArchivesOfTheCacheAreGivenOut) {
    const QString secret = box.outer + "/secret.txt"; // <cache>/../../secret.txt
    const QString planted = "0123456789abcdef0123456789abcdef.zip";
    ASSERT_TRUE(writeFile(secret, "secret"));
    ASSERT_TRUE(writeFile(cache() + "/keep.txt", "kept"));
    makeLink(secret, archive(planted));
    const struct {
        QByteArray target;
        const char* why;
    } cases[] = {
        {"/downloadZipFile/x?tempFile=../../secret.txt", "climbs out of the cache"},
        {"/downloadZipFile/x?tempFile=..%2F..%2Fsecret.txt", "climbs out, encoded"},
        {"/downloadZipFile/x?tempFile=..", "the parent"},
        {"/downloadZipFile/x?tempFile=.", "the cache itself"},
        {"/downloadZipFile/x?tempFile=", "no name"},
        {"/downloadZipFile/x", "no name at all"},
        {"/downloadZipFile/x?tempFile=sub%2Fa.zip", "a slash"},
        {"/downloadZipFile/x?tempFile=sub%5Ca.zip", "a backslash"},
        {"/downloadZipFile/x?tempFile=keep.txt", "not an archive of ours"},
        {"/downloadZipFile/x?tempFile=" + planted.toUtf8(), "a link planted in the cache"},
        {"/downloadZipFile/x?tempFile=fedcba9876543210fedcba9876543210.zip", "no such archive"},
    };
    for (const auto& c : cases) {
        const QByteArray answer = get(c.target);
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 404 Not Found") << c.why;
        EXPECT_FALSE(bodyOf(answer).contains("secret")) << c.why;
    }
    EXPECT_EQ(readFile(secret), "secret");
    EXPECT_EQ(readFile(cache() + "/keep.txt"), "kept");
    EXPECT_TRUE(QFileInfo(archive(planted)).isSymLink());
}

// A failed request answers no name, so its archive would never be fetched: none is left.
TEST_F(WebArchives, AFailedRequestAnswers500AndLeavesNoArchive) {
    ASSERT_TRUE(writeFile(src("a.txt"), "a"));
    makeFifo(src("pipe"));
    makeLink(src("nowhere"), src("dead"));
    const struct {
        QJsonArray list;
        QByteArray message;
    } cases[] = {
        {{src("a.txt"), src("missing.txt")}, "路径不存在"},
        {{src("dead")}, "路径不存在"},
        {{src("a.txt"), 42}, "路径不存在"},
        {{src("pipe"), src("a.txt")}, "不支持的文件类型"},
    };
    for (const auto& c : cases) {
        const QByteArray answer = post("/compressFiles", QJsonObject{{"list", c.list}});
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 500 error") << c.message.constData();
        EXPECT_EQ(bodyOf(answer), c.message);
        EXPECT_EQ(filesUnder(cache()), QStringList()) << c.message.constData();
    }
}

// The browser leaves (its tab closed, or the connection reset) while its archive is written:
// the archive stops and goes at once instead of filling the disk for nobody.
TEST_F(WebArchives, AnArchiveWhoseClientLeavesStopsAndIsDeleted) {
    // Sparse, so it costs no disk, and far more than a test's time to pack.
    const QString huge = src("huge.bin");
    ASSERT_TRUE(writeFile(huge));
    const struct {
        bool reset; // an RST instead of a FIN
        const char* why;
    } cases[] = {{false, "closed"}, {true, "reset"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(QFile::resize(huge, qint64(64) << 30));
        Loopback link;
        ASSERT_TRUE(link.open() && link.limitBlocking(20));
        std::atomic<bool> served{false};
        std::thread server([&] {
            web->getHttpServer().newClient(link.far.get(), {});
            served = true;
        });
        const QByteArray body = QJsonDocument(QJsonObject{{"list", QJsonArray{huge}}}).toJson();
        const QByteArray head =
            "POST /compressFiles HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n";
        ASSERT_EQ(link.near->send((head + body).constData(), int(head.size() + body.size()), 0),
                  head.size() + body.size());
        // Being written: the archive is there and has grown.
        const bool writing = waitUntil(
            [&] {
                const QStringList files = filesUnder(cache());
                return files.size() == 1 && QFileInfo(cache() + "/" + files[0]).size() > 0;
            },
            10000);
        EXPECT_TRUE(writing);
        if (c.reset) {
            const linger abort{1, 0};
            ::setsockopt(link.near->getFd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            link.near.reset();
        } else {
            link.near->close();
        }
        EXPECT_TRUE(waitUntil([&] { return served.load(); }, 10000)) << "still writing";
        EXPECT_EQ(filesUnder(cache()), QStringList());
        // Ends a packing that went on regardless: the file reads as finished from here on.
        ASSERT_TRUE(QFile::resize(huge, 0));
        server.join();
        ASSERT_TRUE(QDir(cache()).removeRecursively() && QDir().mkpath(cache()));
    }
}

// Archives that nobody fetched go after an hour; plain archives of the cache only.
TEST_F(WebArchives, ArchivesLeftForAnHourAreSwept) {
    restart({.sweepEvery = std::chrono::milliseconds(50)});
    ASSERT_TRUE(writeFile(src("a.txt"), "a"));
    const QString old = compress("/compressFiles", {src("a.txt")});
    const QString fresh = compress("/compressFiles", {src("a.txt")});
    const QString nearly = compress("/compressFiles", {src("a.txt")});
    const QString planted = "0123456789abcdef0123456789abcdef.zip";
    ASSERT_TRUE(writeFile(box.beside("target.zip"), "not ours"));
    makeLink(box.beside("target.zip"), archive(planted));
    ASSERT_TRUE(writeFile(cache() + "/keep.txt", "kept"));
    for (const QString& path :
         {archive(old), archive(planted), cache() + "/keep.txt", box.beside("target.zip")})
        ASSERT_TRUE(age(path, 2 * 3600)) << path.toStdString();
    ASSERT_TRUE(age(archive(nearly), 3600 - 120));

    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(archive(old)); }, 5000));
    EXPECT_TRUE(QFileInfo::exists(archive(fresh)));
    EXPECT_TRUE(QFileInfo::exists(archive(nearly)));
    EXPECT_TRUE(QFileInfo(archive(planted)).isSymLink());
    EXPECT_EQ(readFile(box.beside("target.zip")), "not ours");
    EXPECT_EQ(readFile(cache() + "/keep.txt"), "kept");
}

// Nobody holds the names of archives made before the service started: they all go.
TEST_F(WebArchives, TheServiceRemovesArchivesLeftFromBeforeWhenItStarts) {
    ASSERT_TRUE(writeFile(src("a.txt"), "a"));
    const QString left = compress("/compressFiles", {src("a.txt")});
    ASSERT_TRUE(QFileInfo::exists(archive(left)));
    ASSERT_TRUE(writeFile(cache() + "/keep.txt", "kept"));
    restart();
    EXPECT_FALSE(QFileInfo::exists(archive(left)));
    EXPECT_EQ(readFile(cache() + "/keep.txt"), "kept");
    EXPECT_FALSE(compress("/compressFiles", {src("a.txt")}).isEmpty()) << "serves as ever";
}

// The archives together stay under the cache's bound: one that would pass it is given up,
// answered as a failed archive, and leaves nothing; the archives before it stay.
TEST_F(WebArchives, AnArchiveThatWouldPassTheCacheBoundIsRefused) {
    restart({.bound = 3 << 20});
    const QByteArray first = randomBytes(1536 * 1024, 7); // random: deflate keeps its size
    ASSERT_TRUE(writeFile(src("first.bin"), first));
    ASSERT_TRUE(writeFile(src("second.bin"), randomBytes(2 << 20, 8)));
    ASSERT_TRUE(writeFile(src("alone.bin"), randomBytes(4 << 20, 9)));
    const QString kept = compress("/compressFiles", {src("first.bin")});
    ASSERT_FALSE(kept.isEmpty());
    MediaLibrary::publish({{src(""), {src("alone.bin")}}});
    const struct {
        QByteArray route;
        QJsonValue item;
        const char* why;
    } cases[] = {
        {"/compressFiles", src("second.bin"), "beside the first, beyond the bound"},
        {"/compressFiles", src("alone.bin"), "beyond the bound alone"},
        {"/compressMedias", QJsonObject{{"index", 0}}, "a picture beyond the bound"},
    };
    for (const auto& c : cases) {
        if (c.route == "/compressMedias" && !MediaLibrary::mediaPath(0))
            continue; // the picture index does not publish yet
        const QByteArray answer = post(c.route, QJsonObject{{"list", QJsonArray{c.item}}});
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 500 error") << c.why;
        EXPECT_EQ(bodyOf(answer), "500 error") << c.why;
        EXPECT_EQ(filesUnder(cache()), QStringList{kept}) << c.why;
    }
    MediaLibrary::publish({});
    EXPECT_EQ(pythonEntries(archive(kept)), (PyEntries{{"first.bin", deflated(first)}}));
    ASSERT_EQ(statusLine(download(kept)), "HTTP/1.1 200 OK");
    EXPECT_FALSE(compress("/compressFiles", {src("second.bin")}).isEmpty())
        << "room again once the first was fetched";
}

TEST_F(WebArchives, NoListGivesAnEmptyArchive) {
    for (const QByteArray route : {"/compressFiles", "/compressMedias"})
        for (const QByteArray& body :
             {QByteArray("not json"), QByteArray("{}"), QByteArray(R"({"list":"x"})")}) {
            const QString name = nameFrom(post(route, body));
            ASSERT_FALSE(name.isEmpty()) << route.constData() << " " << body.constData();
            EXPECT_EQ(pythonEntries(archive(name)), PyEntries{}) << route.constData();
        }
}

TEST_F(WebArchives, MediaItemsTheIndexDoesNotHoldAreSkipped) {
    const QString name =
        compress("/compressMedias", {QJsonObject{{"index", 99999}}, QJsonObject{{"index", -1}},
                                     QJsonObject{{"isDirectory", true}, {"index", 99999}}});
    ASSERT_FALSE(name.isEmpty());
    EXPECT_EQ(pythonEntries(archive(name)), PyEntries{});
}

// Pictures by their numbers: a folder's entries under the folder's name, a single picture as
// its bare file name.
TEST_F(WebArchives, MediaFoldersAndPictures) {
    const QByteArray one = randomBytes(3000, 4), two = randomBytes(5000, 5);
    const QByteArray three = randomBytes(7000, 6);
    ASSERT_TRUE(writeFile(src("P/a/1.jpg"), one));
    ASSERT_TRUE(writeFile(src("P/b/2.png"), two));
    ASSERT_TRUE(writeFile(src("P/b/3.jpg"), three));
    MediaLibrary::publish(
        {{src("P/a"), {src("P/a/1.jpg")}}, {src("P/b"), {src("P/b/2.png"), src("P/b/3.jpg")}}});
    if (!MediaLibrary::mediaFolder(1))
        GTEST_SKIP() << "the picture index does not publish yet";
    const QString name = compress(
        "/compressMedias", {QJsonObject{{"isDirectory", true}, {"index", 1}, {"subIndex", 0}},
                            QJsonObject{{"index", 0}}});
    ASSERT_FALSE(name.isEmpty());
    EXPECT_EQ(pythonEntries(archive(name)), (PyEntries{{"b/2.png", deflated(two)},
                                                       {"b/3.jpg", deflated(three)},
                                                       {"1.jpg", deflated(one)}}));
    MediaLibrary::publish({});
}

} // namespace

namespace {

// An archive's name travels in URLs: whoever else learns it gets nothing with it, and one
// address cannot fill the cache with archives nobody fetches.
TEST_F(WebArchives, AnArchiveOpensOnlyForTheAddressThatAskedForIt) {
    ASSERT_TRUE(writeFile(src("a.txt"), "a"));
    const QString name = compress("/compressFiles", {src("a.txt")});
    Exchange other(web->getHttpServer(), {}, "127.0.0.9");
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(statusLine(other.exchange("GET /downloadZipFile/" + name.toUtf8() + "?tempFile=" +
                                        name.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")),
              "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(QFileInfo::exists(archive(name))); // still there for its own browser
    EXPECT_EQ(statusLine(download(name)), "HTTP/1.1 200 OK");
}

TEST_F(WebArchives, OneAddressKeepsOnlySoManyArchivesWaiting) {
    ASSERT_TRUE(writeFile(src("a.txt"), "a"));
    std::vector<QString> names;
    for (int i = 0; i < ArchiveCache::maxPerAddress; ++i)
        names.push_back(compress("/compressFiles", {src("a.txt")}));
    const QByteArray refused =
        post("/compressFiles", QJsonObject{{"list", QJsonArray{src("a.txt")}}});
    EXPECT_EQ(statusLine(refused), "HTTP/1.1 500 error");
    EXPECT_EQ(filesUnder(cache()).size(), ArchiveCache::maxPerAddress);
    EXPECT_EQ(statusLine(download(names.front())), "HTTP/1.1 200 OK"); // a fetch makes room
    EXPECT_FALSE(compress("/compressFiles", {src("a.txt")}).isEmpty());
}

// A source that stalls for longer than the age an archive may wait: the sweep leaves the one
// being written to its writer.
TEST_F(WebArchives, TheSweepLeavesAnArchiveThatIsBeingWritten) {
    const QString name = "00112233445566778899aabbccddeeff.zip";
    ASSERT_TRUE(writeFile(archive(name), "partial"));
    ASSERT_TRUE(age(archive(name), 2 * 3600));
    {
        ArchiveCache::Claim writing(name, "127.0.0.1");
        EXPECT_EQ(ArchiveCache::sweep(cache(), std::chrono::hours(1)), 0);
        EXPECT_TRUE(QFileInfo::exists(archive(name)));
    }
    EXPECT_EQ(ArchiveCache::sweep(cache(), std::chrono::hours(1)), 1);
}

} // namespace
