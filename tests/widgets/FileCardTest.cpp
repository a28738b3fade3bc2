/*
 * Drives file cards through their setters and checks what ends up on screen: status wording and
 * colour, bar pixels, pictures, size hint and background. Tests of drawn output take their card
 * from a ChatView and show its `central` widget before grabbing it, while plain property tests
 * construct MessageFile directly. Theme::apply comes before any card whose shades matter, since
 * the theme is shared by the process and the last test leaves the dark one set.
 */
#include "ChatView.h"
#include "base/Utils.h"
#include "widgets/Pictures.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

// The mask drops the alpha byte: a grabbed pixel 0xff00c5d7 then equals the constant 0x00c5d7. The
// match is exact, so a blended edge pixel counts as neither bar nor track.
int countPixels(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
    return n;
}

// Pending layout and paint events are handled first, or the grab could catch the card before its
// latest state. grab() renders in device pixels, so exact pixel counts need a device pixel ratio
// of 1.
QImage shot(QWidget* w) {
    QApplication::processEvents();
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Finds the label by object name, which makes that name part of what these tests rely on; callers
// use the result without a null check.
QLabel* statusOf(MessageFile* card) {
    return card->findChild<QLabel*>(QStringLiteral("fileCardStatus"));
}

constexpr QRgb bar = 0x00c5d7, track = 0xacc5d7;

} // namespace

TEST(FileCard, FinalStatusTexts) {
    Theme::apply("light");
    struct Case {
        bool left, ok;
        const char* text;
    } cases[] = {
        {true, true, "接收成功"},
        {false, true, "发送成功"},
        {true, false, "接收失败"},
        {false, false, "发送失败"},
    };
    for (const Case& c : cases) {
        ChatView view;
        MessageFile* card = view.card("a.txt", "PC-1", c.left, true, 1536);
        view.central.show();
        // The status stays blank until the transfer ends; the outcome is set after the end, and
        // the text is read once both calls are made.
        EXPECT_EQ(card->statusText(), "");
        card->setEnded(true);
        card->setCompleted(c.ok);
        QApplication::processEvents();
        EXPECT_EQ(card->statusText(), QString::fromUtf8(c.text));
        EXPECT_TRUE(card->isEnded());
        EXPECT_EQ(card->isCompleted(), c.ok);
        // Success reads green, failure red, in the theme's shades.
        const QColor colour = statusOf(card)->palette().color(QPalette::WindowText);
        // The margin of 40 between channels rejects grey or black text, where red and green are
        // about equal, without fixing an exact shade.
        if (c.ok) {
            EXPECT_GT(colour.green(), colour.red() + 40) << c.text;
        } else {
            EXPECT_GT(colour.red(), colour.green() + 40) << c.text;
        }
    }
}

TEST(FileCard, SizeTextAndAccessors) {
    MessageFile card("photos", "PC-1", 2, true, false);
    EXPECT_EQ(card.getProgress(), 0);
    EXPECT_EQ(card.getFileSize(), 0);
    EXPECT_FALSE(card.isEnded());
    EXPECT_FALSE(card.isCompleted());
    EXPECT_FALSE(card.isFile());
    // Covers zero, a fraction (1536 / 1024 = 1.5) and one byte past 5 MiB. The expected text comes
    // from the same helper, so this checks that the label is updated, not how sizes are formatted.
    for (long long size : {0LL, 1536LL, 5LL * 1024 * 1024 + 1}) {
        card.setFileSize(size);
        EXPECT_EQ(card.getFileSize(), size);
        EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("fileCardSize"))->text(),
                  Utils::computeSize(size));
    }
    // The size string is kept as given: it reads back as 1.5KB although the numeric size is still
    // 5242881.
    card.setFileSizeStr("1.5KB");
    card.setFilePath("/tmp/x");
    EXPECT_EQ(card.getFileSizeStr(), "1.5KB");
    EXPECT_EQ(card.getFilePath(), "/tmp/x");
}

// One pixel of bar per percent on a 100-pixel track, while the transfer runs; nothing after.
TEST(FileCard, ProgressBar) {
    Theme::apply("light");
    for (int progress : {0, 1, 37, 100}) {
        ChatView view;
        MessageFile* card = view.card("movie.mkv", "PC-1", true, true, 1 << 20);
        view.central.show();
        card->setProgress(progress);
        const QImage running = shot(card);
        // The factor is the bar's height, 4 pixels. At 37 percent that makes 148 bar pixels and
        // 252 track pixels, together the full 400.
        EXPECT_EQ(countPixels(running, bar), progress * 4) << progress;
        EXPECT_EQ(countPixels(running, track), (100 - progress) * 4) << progress;
        card->setEnded(true);
        const QImage ended = shot(card);
        EXPECT_EQ(countPixels(ended, bar), 0) << progress;
        EXPECT_EQ(countPixels(ended, track), 0) << progress;
    }
}

// The card is as tall at the end as in transfer, so its list row never needs a new height.
TEST(FileCard, KeepsItsSizeFromStartToEnd) {
    Theme::apply("light");
    ChatView view;
    MessageFile* card = view.card("report.pdf", "PC-1", false, true, 10 << 20);
    const QSize start = card->sizeHint();
    card->setProgress(50);
    card->setEnded(true);
    card->setCompleted(false);
    EXPECT_EQ(card->sizeHint(), start);
}

TEST(FileCard, FolderAndFilePictures) {
    Theme::apply("light");
    struct Case {
        bool isFile;
        const char* picture;
    } cases[] = {{true, ":/img/rc_file_icon_file.png"}, {false, ":/img/rc_dir_blue_icon.png"}};
    for (const Case& c : cases) {
        MessageFile card("item", "PC-1", 2, true, c.isFile);
        const QImage expected = Pictures::scaled(c.picture, 60).toImage();
        // Stops here if the picture cannot be loaded, so a missing resource is not mistaken for a
        // card without its picture.
        ASSERT_FALSE(expected.isNull()) << c.picture;
        bool found = false;
        for (QLabel* l : card.findChildren<QLabel*>())
            found = found || (!l->pixmap().isNull() && l->pixmap().toImage() == expected);
        EXPECT_TRUE(found) << c.picture;
    }
    // The history rebuilds every card as a file.
    MessageFile restored("photos", "PC-1", 2, true, false);
    // The card was built as a folder, so changing the flag has to replace the picture already on
    // its label as well.
    restored.setIsFile(true);
    EXPECT_TRUE(restored.isFile());
    const QImage file = Pictures::scaled(":/img/rc_file_icon_file.png", 60).toImage();
    bool shown = false;
    for (QLabel* l : restored.findChildren<QLabel*>())
        shown = shown || (!l->pixmap().isNull() && l->pixmap().toImage() == file);
    EXPECT_TRUE(shown);
}

// The card keeps the bubble colour of its side, read from the theme when it paints.
TEST(FileCard, BackgroundIsTheBubbleColourOfItsSide) {
    for (const char* theme : {"light", "dark"}) {
        Theme::apply(theme);
        for (bool left : {true, false}) {
            ChatView view;
            MessageFile* card = view.card("a.zip", "PC-1", left, true, 100);
            view.central.show();
            const QImage image = shot(card);
            const QColor expected = Theme::bubbleColour(left);
            auto* size = card->findChild<QLabel*>(QStringLiteral("fileCardSize"));
            // Samples near the label's top right corner, aiming at background rather than glyphs.
            // geometry() is relative to the label's parent, so the point fits the card's image as
            // long as the card is that parent.
            const QPoint inside = size->geometry().topRight() + QPoint(-2, 2);
            EXPECT_EQ(image.pixelColor(inside).name(), expected.name()) << theme << left;
        }
    }
}
