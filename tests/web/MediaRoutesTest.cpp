// "/media" and "/imageload/*" over loopback connections, on an index of real pictures.
#include "web/MediaLibrary.h"

#include "MediaPictures.h"
#include "http/HttpServer.h"
#include "support/Files.h"
#include "support/HttpExchange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the two handlers through a real HTTP server against one small picture tree. The tree is
// written once for the suite, while the index that the handlers read is static state of
// MediaLibrary, so it is scanned and published anew before each test. The server is a member built
// before SetUp, which works because the handlers look at the index when a request comes in, not
// when they are registered.
class MediaRoutes : public ::testing::Test {
protected:
    // Picture 0 is wide, 1 tall, 2 cannot be decoded, 3 is square; 'b' holds two of them.
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        const QString p = dir->path();
        ASSERT_TRUE(writePicture(p + "/P/a/z.jpg", {100, 50}));
        ASSERT_TRUE(writePicture(p + "/P/b/1.jpg", {50, 100}));
        // The suffix alone gets this file into the index, so it takes number 2 and pushes y.png to
        // 3, although no thumbnail can be made from it.
        ASSERT_TRUE(writeFile(p + "/P/b/2.jpg", QByteArray("\xFF\xD8\xFF\xE0", 4) + "no picture"));
        ASSERT_TRUE(writePicture(p + "/P/c/y.png", {300, 300}, Qt::blue, "PNG"));
    }
    // Each test starts from the index of that tree.
    void SetUp() override {
        // The map sorts by folder path, which gives a, b and c the numbers 0, 1 and 2.
        std::map<QString, QStringList> found;
        MediaLibrary::scanMovies(dir->path() + "/P", found);
        MediaLibrary::publish(found);
    }
    static void TearDownTestSuite() {
        // The index holds paths into the folder deleted next, and it outlives this suite.
        MediaLibrary::publish({});
        delete dir;
    }
    static QString at(const QString& rel) { return dir->path() + "/P/" + rel; }

    // Opens a new connection for each request. A failed connection comes back as text, so the
    // caller's comparison fails and shows the reason.
    QByteArray ask(const QByteArray& request) const {
        Exchange x(server);
        return x.ok ? x.exchange(request) : QByteArray("no connection");
    }
    // The length is taken from the body, so an empty body is sent as a valid request with
    // Content-Length 0.
    QByteArray media(const QByteArray& body) const {
        return ask("POST /media HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
    // "/media" is bound to POST alone, which is why a GET on it gets 405.
    static HttpServer routes() {
        HttpServer s;
        s.addPath("/media", "POST", MediaLibrary::media);
        s.addPath("/imageload/*", MediaLibrary::imageLoad);
        return s;
    }

    static inline QTemporaryDir* dir = nullptr;
    const HttpServer server = routes();
};

// Text to compare byte for byte with an answer. QJsonObject keeps its keys sorted, so the order in
// which a test lists the fields does not matter.
QByteArray compact(const QJsonArray& items) {
    return QJsonDocument(items).toJson(QJsonDocument::Compact);
}

TEST_F(MediaRoutes, FolderListNamesEachFolderWithItsCount) {
    const QByteArray answer = media(R"({"folderIndex": -1})");
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(field(answer, "Content-Type"), "application/json");
    // The expected text is spelled out, not built as JSON, so it also pins the field order.
    // `first` is the number of the folder's first picture: c has 3, because a holds one picture
    // and b two. `rel` is that picture's path.
    const auto folder = [](int count, int first, int number, const QString& name,
                           const QString& rel) {
        return QString(R"x({"count":%1,"imgIndex":%2,"index":%3,"isDirectory":true,)x"
                       R"x("isVideo":false,"name":"%4","path":"%5"})x")
            .arg(count)
            .arg(first)
            .arg(number)
            .arg(name, at(rel));
    };
    EXPECT_EQ(QString::fromUtf8(bodyOf(answer)), "[" + folder(1, 0, 0, "a(1)", "a/z.jpg") + "," +
                                                     folder(2, 1, 1, "b(2)", "b/1.jpg") + "," +
                                                     folder(1, 3, 2, "c(1)", "c/y.png") + "]");
}

TEST_F(MediaRoutes, AFoldersPicturesByFolderNumber) {
    // Both number fields carry the number that runs on across folders, so the first picture of b
    // has 1, not 0.
    const auto picture = [](int n, const QString& rel) {
        return QJsonObject{{"count", 0},       {"imgIndex", n},
                           {"index", n},       {"isDirectory", false},
                           {"isVideo", false}, {"name", rel.section('/', -1)},
                           {"path", at(rel)}};
    };
    const QJsonArray folderA = {picture(0, "a/z.jpg")};
    const QJsonArray folderB = {picture(1, "b/1.jpg"), picture(2, "b/2.jpg")};
    // A number that names no folder gives an empty list, while a missing, non-numeric or
    // unreadable one falls back to folder 0. Fractions are cut off: 1.7 asks for folder 1.
    const struct {
        QByteArray body;
        QJsonArray items;
    } cases[] = {
        {R"({"folderIndex": 1})", folderB}, // the undecodable picture is listed all the same
        {R"({"folderIndex": 0})", folderA},
        {R"({"folderIndex": 99})", {}},
        {R"({"folderIndex": -2})", {}},
        {R"({"folderIndex": 4294967297})", {}}, // only its low 32 bits would find folder 1
        {R"({"folderIndex": 1e300})", {}},
        {R"({"folderIndex": 1.7})", folderB},
        {R"({})", folderA},
        {R"({"folderIndex": "1"})", folderA},
        {"not json", folderA},
        {"", folderA},
    };
    for (const auto& c : cases) {
        const QByteArray answer = media(c.body);
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK") << c.body.constData();
        EXPECT_EQ(bodyOf(answer), compact(c.items)) << c.body.constData();
    }
    // Asking for a folder it does not hold adds none.
    EXPECT_FALSE(MediaLibrary::mediaFolder(99));
    EXPECT_EQ(statusLine(ask("GET /media HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")),
              "HTTP/1.1 405 Method Not Allowed");
}

TEST_F(MediaRoutes, ThumbnailsByPictureNumber) {
    // The picture is chosen by `index` alone; the name after "/imageload/" plays no part. Text
    // that is no 32-bit number falls back to picture 0, but a valid number outside the index, such
    // as 4 or -1, gets 404. Sizes come from a 200 × 200 box: 100 × 50 is doubled to 200 × 100.
    const struct {
        QByteArray target;
        QSize size; // invalid: 404
    } cases[] = {
        {"/imageload/a.jpg?index=abc", {200, 100}}, // not a number: picture 0
        {"/imageload/a.jpg?index=1", {100, 200}},
        {"/imageload/x?index=3", {200, 200}},
        {"/imageload/x?index=%33", {200, 200}},
        {"/imageload/x", {200, 100}},
        {"/imageload/x?index=", {200, 100}},
        {"/imageload/x?index=4294967297", {200, 100}}, // outside 32 bits: picture 0
        {"/imageload/x?index=-2147483649", {200, 100}},
        {"/imageload/x?index=99999999999999999999", {200, 100}},
        {"/imageload/x?index=2", {}}, // cannot be decoded
        {"/imageload/x?index=4", {}},
        {"/imageload/x?index=-1", {}},
        {"/imageload/x?index=2147483647", {}},
    };
    for (const auto& c : cases) {
        const QByteArray answer = ask("GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        if (!c.size.isValid()) {
            EXPECT_EQ(statusLine(answer), "HTTP/1.1 404 Not Found") << c.target.constData();
            continue;
        }
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK") << c.target.constData();
        EXPECT_EQ(field(answer, "Content-Type"), "image/jpeg") << c.target.constData();
        const QByteArray jpeg = bodyOf(answer);
        EXPECT_EQ(QImage::fromData(jpeg, "JPG").size(), c.size) << c.target.constData();
        // Shows that the thumbnail is encoded at quality 100, not at the 90 the test pictures were
        // saved with.
        EXPECT_EQ(firstQuantisationTable(jpeg), QByteArray(64, 1)) << c.target.constData();
    }
}

TEST_F(MediaRoutes, NothingBeforeTheIndexIsPublished) {
    // Replaces what SetUp published; the next test's SetUp fills the index again.
    MediaLibrary::publish({});
    EXPECT_EQ(bodyOf(media(R"({"folderIndex": -1})")), "[]");
    EXPECT_EQ(statusLine(ask("GET /imageload/x?index=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")),
              "HTTP/1.1 404 Not Found");
}

} // namespace

// JPEG has no transparency, and Qt::transparent is black with zero alpha, so merely dropping the
// alpha would give a black thumbnail.
TEST(MediaThumbnail, ClearPartsOfAPictureShowOnWhite) {
    QTemporaryDir dir;
    QImage clear(QSize(40, 40), QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    // QImage::save creates no folders.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("t")));
    ASSERT_TRUE(clear.save(dir.filePath("t/clear.png"), "PNG"));
    std::map<QString, QStringList> found;
    MediaLibrary::scanMovies(dir.path(), found);
    MediaLibrary::publish(found);
    HttpServer server;
    server.addPath("/imageload/*", MediaLibrary::imageLoad);
    Exchange x(server);
    ASSERT_TRUE(x.ok);
    const QImage thumbnail = QImage::fromData(
        bodyOf(x.exchange("GET /imageload/c?index=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), "JPG");
    // Emptied before the assertions: a failing ASSERT leaves the test at once, and the index would
    // keep the path of a removed folder.
    MediaLibrary::publish({});
    ASSERT_EQ(thumbnail.size(), QSize(200, 200));
    // Slightly below 255 to allow for JPEG loss.
    EXPECT_GT(qGray(thumbnail.pixel(100, 100)), 245);
}
