// Thumbnails of pictures written by the test: sizes, smoothing, formats and refusals.
#include "web/MediaLibrary.h"

#include "MediaPictures.h"
#include "support/Files.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Calls the thumbnail code directly with a path and a box, without index or server. Each test gets
// its own folder, so file names may repeat between tests.
class Thumbnail : public ::testing::Test {
protected:
    QString at(const QString& name) const { return dir.path() + "/" + name; }
    QTemporaryDir dir;
};

// Compares channel by channel, limits included, because JPEG does not keep colours exactly. With
// the default of 10, a red of 200 accepts 190 to 210, which still tells the picture's colour from
// its darker band, whose red is about 182.
bool near(QRgb a, QColor b, int tolerance = 10) {
    return std::abs(qRed(a) - b.red()) <= tolerance &&
           std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

TEST_F(Thumbnail, FitsInsideTheBoxKeepingItsProportions) {
    // The smaller of the two ratios decides: 640 × 480 in 100 × 300 is limited by its width and
    // becomes 100 × 75. The other side is cut, not rounded: 200 · 2999 / 4001 is 149.9 and gives
    // 149. For 1 × 1000 that would be 0, hence the minimum of 1. If either side of the box is -1,
    // as in the last two cases, the picture keeps its own size.
    const struct {
        QString name;
        const char* format;
        QSize picture;
        QSize box;
        QSize thumbnail;
    } cases[] = {
        {"small.jpg", "JPG", {100, 50}, {200, 200}, {200, 100}}, // scaled up
        {"camera.jpg", "JPG", {4000, 3000}, {200, 200}, {200, 150}},
        {"odd.jpg", "JPG", {4001, 2999}, {200, 200}, {200, 149}},
        {"tall.png", "PNG", {50, 100}, {200, 200}, {100, 200}},
        {"big.png", "PNG", {4000, 3000}, {200, 200}, {200, 150}},
        {"square.bmp", "BMP", {200, 200}, {200, 200}, {200, 200}},
        {"thin.png", "PNG", {1, 1000}, {200, 200}, {1, 200}}, // never thinner than a pixel
        {"wide.jpeg", "JPG", {640, 480}, {100, 300}, {100, 75}},
        {"PNG-named.JPG", "PNG", {100, 50}, {200, 200}, {200, 100}}, // format from the content
        {"as-is.jpg", "JPG", {123, 45}, {-1, -1}, {123, 45}},
        {"as-is-too.jpg", "JPG", {123, 45}, {-1, 200}, {123, 45}},
    };
    const QColor colour(200, 40, 40);
    for (const auto& c : cases) {
        // A picture one pixel wide gets no band, since 1 / 8 is 0, so the colour check below holds
        // for thin.png too.
        ASSERT_TRUE(writePicture(at(c.name), c.picture, colour, c.format)) << c.name.toStdString();
        const QImage thumbnail =
            ThumbnailUtil::getThumnail(at(c.name), c.box.width(), c.box.height());
        EXPECT_EQ(thumbnail.size(), c.thumbnail) << c.name.toStdString();
        // The picture's own colour, right of the darker band on its left.
        const QRgb middle = thumbnail.pixel(thumbnail.width() - 1, thumbnail.height() / 2);
        EXPECT_TRUE(near(middle, colour)) << c.name.toStdString() << " " << std::hex << middle;
    }
}

// One-pixel stripes of black and white: a smooth scale mixes them to grey, a plain one keeps
// pure black or white.
TEST_F(Thumbnail, ScalingIsSmooth) {
    for (const char* format : {"PNG", "JPG"}) {
        // Shrinking 800 to 200 puts four columns, two black and two white, into each thumbnail
        // pixel, so their mean is about 128.
        QImage stripes(800, 400, QImage::Format_RGB32);
        for (int x = 0; x < stripes.width(); ++x)
            for (int y = 0; y < stripes.height(); ++y)
                stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        const QString path = at(QString("stripes.") + format);
        // Quality 100 keeps the stripes sharp in the JPEG; grey already in the file would hide a
        // plain scale.
        ASSERT_TRUE(stripes.save(path, format, 100));
        const QImage thumbnail = ThumbnailUtil::getThumnail(path, 200, 200);
        ASSERT_EQ(thumbnail.size(), QSize(200, 100)) << format;
        // A tolerance of 24 accepts 104 to 152, far from both 0 and 255.
        for (const QPoint p : {QPoint(50, 50), QPoint(101, 50), QPoint(150, 20)})
            EXPECT_TRUE(near(thumbnail.pixel(p), QColor(128, 128, 128), 24))
                << format << " " << std::hex << thumbnail.pixel(p);
    }
}

TEST_F(Thumbnail, NullForWhatIsNoPictureOrCannotBeDecoded) {
    ASSERT_TRUE(writePicture(at("picture.jpg"), {100, 50}));
    const QByteArray jpeg = readFile(at("picture.jpg"));
    // The suffix decides whether a file is tried at all, so good JPEG bytes under "picture.txt"
    // give null. The two altered headers claim 400 and 104 million pixels, about 1.6 GB and 416 MB
    // at four bytes each.
    const struct {
        QString name;
        QByteArray bytes;
    } cases[] = {
        {"picture.txt", jpeg}, // a picture, but not by its name
        {"picture", jpeg},
        {"empty.jpg", ""},
        {"text.png", "just some text"},
        {"start.jpg", QByteArray("\xFF\xD8\xFF\xE0", 4) + "no picture"},
        {"header.jpg", jpeg.left(20)},
        // A small file that claims a huge picture: refused before decoding.
        {"bomb.jpg", withDeclaredSize(jpeg, 20000, 20000)},
        {"bomb-wide.jpg", withDeclaredSize(jpeg, 65000, 1600)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(at(c.name), c.bytes));
        EXPECT_TRUE(ThumbnailUtil::getThumnail(at(c.name), 200, 200).isNull())
            << c.name.toStdString();
    }
    EXPECT_TRUE(ThumbnailUtil::getThumnail(at("missing.jpg"), 200, 200).isNull());
    // The unaltered source still gives a thumbnail, so the nulls above come from the changed names
    // and bytes.
    EXPECT_EQ(ThumbnailUtil::getThumnail(at("picture.jpg"), 200, 200).size(), QSize(200, 100));
}

TEST(ImageFile, TheTextAfterTheLastDotInLowerCase) {
    // Only the text is judged; none of these files exist. Without a dot the whole text counts as
    // the suffix, so "jpg" passes. In "/f.d/jpg" the last dot belongs to the folder, which leaves
    // "d/jpg" and fails. GIF counts as an image here, although the folder scan does not index it.
    const struct {
        QString path;
        bool image;
    } cases[] = {
        {"a.jpg", true},           {"a.JPEG", true}, {"/x/y.Png", true},
        {"b.bmp", true},           {"y.gif", true},  {"c.tif", false},
        {"d.jpg.txt", false},      {"e", false},     {"jpg", true},
        {"/f.d/jpg", false},       {"g.", false},    {"", false},
        {"archive.tar.gz", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaLibrary::isImageFile(c.path), c.image) << c.path.toStdString();
}

} // namespace
