#include "ChatView.h"
#include "support/LongTexts.h"
#include "widgets/CustomTextBrowser.h"
#include "widgets/SafeText.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <cmath>

namespace {

CustomTextBrowser* textOf(QWidget* bubble) {
    return bubble->findChild<CustomTextBrowser*>(QStringLiteral("bubbleText"));
}

int lineHeight(CustomTextBrowser* view) {
    return view->fontMetrics().lineSpacing();
}

} // namespace

// Bubbles are sized once, from the width of the widget they were built in.
TEST(Bubble, WidthFollowsTheTextUpToTheLimit) {
    Theme::apply("light");
    struct Case {
        const char* what;
        QString text;
        int parentWidth;
        int limit; // 80 % of the parent, at most 500
        bool narrow;
        int minLines;
    } cases[] = {
        {"short text", "hi", 630, 500, true, 1},
        {"short text, narrow window", "hi", 300, 240, true, 1},
        {"long sentence", QString("the quick brown fox jumps over the lazy dog ").repeated(12), 630,
         500, false, 3},
        {"long sentence, narrow window", QString("lorem ipsum dolor sit amet ").repeated(12), 400,
         320, false, 4},
        {"one very long word", QString("x").repeated(400), 630, 500, false, 3},
        {"long Chinese text",
         QString::fromUtf8("局域网内的设备之间互相传输文字和文件。").repeated(8), 630, 500, false,
         3},
    };
    for (const Case& c : cases) {
        ChatView view({c.parentWidth, 500});
        Message* bubble = view.text(c.text, "PC-1", 2, true);
        CustomTextBrowser* text = textOf(bubble);
        ASSERT_NE(text, nullptr) << c.what;
        const int ideal = static_cast<int>(std::ceil(text->document()->idealWidth()));
        EXPECT_EQ(text->width(), ideal + 21) << c.what;
        EXPECT_LE(text->width(), c.limit + 1) << c.what;
        if (c.narrow) {
            EXPECT_LT(text->width(), 80) << c.what;
        } else {
            EXPECT_GT(text->width(), c.limit - 60) << c.what;
        }
        EXPECT_GE(text->height(), 20 + c.minLines * lineHeight(text)) << c.what;
        // The list item is as tall as the bubble asks: the whole text is visible.
        EXPECT_GE(bubble->sizeHint().height(), text->height()) << c.what;
    }
}

// Once shown, the text keeps the lines it was measured with: nothing is cut off.
TEST(Bubble, ShownTextFitsItsBubble) {
    Theme::apply("light");
    ChatView view;
    Message* bubble = view.text(QString("wrap me please ").repeated(40), "PC-1", 2, false);
    view.central.show();
    QApplication::processEvents();
    CustomTextBrowser* text = textOf(bubble);
    EXPECT_LE(text->document()->size().height(), text->viewport()->height() + 1);
    EXPECT_EQ(text->verticalScrollBar()->maximum(), 0);
}

TEST(Bubble, SidesPicturesAndNames) {
    Theme::apply("light");
    struct Case {
        int devMode;
        bool left;
        const char* picture;
    } cases[] = {
        {1, true, ":/img/ic_phone.png"},
        {2, true, ":/img/ic_win.png"},
        {0, false, ":/img/ic_launcher_32.png"},
        {7, true, ":/img/ic_launcher_32.png"},
    };
    for (const Case& c : cases) {
        ChatView view;
        Message* bubble = view.text("hello", "Phone-A", c.devMode, c.left);
        view.central.show();
        QApplication::processEvents();
        auto* name = bubble->findChild<QLabel*>(QStringLiteral("bubbleName"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), "Phone-A");
        EXPECT_EQ(bubble->getUserName(), "Phone-A");
        CustomTextBrowser* text = textOf(bubble);
        // The text stands on the bubble's side of the row.
        const int centre = text->mapTo(bubble, text->rect().center()).x();
        if (c.left) {
            EXPECT_LT(centre, bubble->width() / 2) << c.picture;
        } else {
            EXPECT_GT(centre, bubble->width() / 2) << c.picture;
        }
        // The sender's picture: the one named for the device kind, 40 x 40.
        QLabel* avatar = nullptr;
        for (QLabel* l : bubble->findChildren<QLabel*>())
            if (!l->pixmap().isNull())
                avatar = l;
        ASSERT_NE(avatar, nullptr) << c.picture;
        EXPECT_EQ(avatar->size(), QSize(40, 40));
        const QImage expected = QPixmap(c.picture)
                                    .scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                    .toImage()
                                    .convertToFormat(QImage::Format_ARGB32);
        const QImage shown = avatar->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(shown.size(), QSize(40, 40)) << c.picture;
        // The small program icon is enlarged from its double-size rendering, so compare colours
        // near the centre rather than bytes.
        const QColor a = shown.pixelColor(20, 8), b = expected.pixelColor(20, 8);
        EXPECT_NEAR(a.hue(), b.hue(), 12) << c.picture;
    }
}

TEST(Bubble, AccessorsKeepWhatWasSet) {
    Message m("text", "name", 1, true);
    EXPECT_EQ(m.getMessage(), "text");
    EXPECT_EQ(m.getDataVersion(), 0);
    EXPECT_EQ(m.getFile(), nullptr);
    m.setUuid("0123456789abcdef0123456789abcdef");
    m.setDevMode(2);
    m.setDataVersion(4);
    EXPECT_EQ(m.getUuid(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(m.getDevMode(), 2);
    EXPECT_EQ(m.getDataVersion(), 4);
    EXPECT_TRUE(m.isLeft());
}

namespace {
QString shownText(CustomTextBrowser* view) {
    return view->toPlainText().remove(QChar(0x200b));
}
} // namespace

// A bubble lays out at most the start of a text, ends it with "…" and says under it how much
// more there is; "复制" still gives the whole text.
TEST(Bubble, ALongTextShowsItsStartAndSaysHowMuchMoreThereIs) {
    Theme::apply("light");
    const int n = Message::shownChars;
    const QString emoji = QString::fromUtf8("😀"); // two UTF-16 units
    const struct Case {
        const char* what;
        QString text;
        QString shown; // before the "…"; empty: the whole text, no mark
        QString more;  // the line under the bubble
    } cases[] = {
        {"exactly the bound", QString(n, 'a'), {}, {}},
        {"one more", QString(n + 1, 'a'), QString(n, 'a'),
         QString::fromUtf8("其余 1 字未显示，“复制文本”或“自由复制文本”可取得全文")},
        {"a pasted log of 100 000", pastedLog(100000), pastedLog(n),
         QString::fromUtf8("其余 80,000 字未显示，“复制文本”或“自由复制文本”可取得全文")},
        {"a character across the cut", QString(n - 1, 'a') + emoji + QString(3, 'b'),
         QString(n - 1, 'a'),
         QString::fromUtf8("其余 4 字未显示，“复制文本”或“自由复制文本”可取得全文")},
    };
    for (const Case& c : cases) {
        ChatView view;
        Message* bubble = view.text(c.text, "PC-1", 2, true);
        CustomTextBrowser* text = textOf(bubble);
        EXPECT_EQ(bubble->getMessage(), c.text) << c.what;
        EXPECT_EQ(text->copiedText(), c.text) << c.what;
        EXPECT_EQ(bubble->moreText(), c.more) << c.what;
        auto* more = bubble->findChild<QLabel*>(QStringLiteral("bubbleMore"));
        if (c.shown.isEmpty()) {
            EXPECT_EQ(shownText(text), c.text) << c.what;
            EXPECT_EQ(more, nullptr) << c.what;
            continue;
        }
        EXPECT_EQ(shownText(text), c.shown + QString::fromUtf8("…")) << c.what;
        ASSERT_NE(more, nullptr) << c.what;
        EXPECT_FALSE(more->isHidden()) << c.what;
        EXPECT_LE(more->width(), 501) << c.what;
        // The row is as tall as the bubble and the line under it.
        EXPECT_GE(bubble->sizeHint().height(), text->height() + more->sizeHint().height())
            << c.what;
    }
}

// An unbroken run gets places to break, so that its bubble costs its length to lay out and not
// its square; what is copied from it has none of them.
TEST(Bubble, AnUnbrokenRunWrapsWithinTheBubbleAndCopiesWithoutItsBreaks) {
    Theme::apply("light");
    QString blob;
    for (int i = 0; blob.size() < 3000; ++i)
        blob += QString::number(0x9e3779b97f4a7c15ULL * unsigned(i + 1), 36);
    ChatView view;
    Message* bubble = view.text(blob, "PC-1", 2, true);
    CustomTextBrowser* text = textOf(bubble);
    EXPECT_GT(text->toPlainText().size(), blob.size()) << "no place to break was added";
    EXPECT_EQ(shownText(text), blob);
    EXPECT_LE(text->width(), 501);
    EXPECT_GE(text->height(), 10 * lineHeight(text));
    QTextCursor part(text->document());
    part.setPosition(10);
    part.setPosition(900, QTextCursor::KeepAnchor);
    text->setTextCursor(part);
    EXPECT_EQ(text->copiedText(), text->toPlainText().mid(10, 890).remove(QChar(0x200b)));
    EXPECT_FALSE(text->copiedText().contains(QChar(0x200b)));
    text->selectAll();
    EXPECT_EQ(text->copiedText(), blob);
}

// Where a text has a place to break within the run, nothing is added.
TEST(SafeTextBreaks, OnlyRunsLongerThanTheBoundGetABreak) {
    const QString zw(QChar(0x200b));
    const QString pair = QString::fromUtf8("𝐀"); // a letter outside the first plane
    const struct Case {
        QString text;
        QString broken;
    } cases[] = {
        {"a big cat ran", "a big cat ran"},
        {"tiny", "tiny"},
        {QString(5, 'x'), "xx" + zw + "xx" + zw + "x"},
        {"ab " + QString(6, 'y') + " cd", "ab yy" + zw + "yy" + zw + "yy" + zw + " cd"},
        // never between the halves of a character
        {"x" + pair + "yy", "x" + pair + zw + "yy"},
        {{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SafeText::breakLongRuns(c.text, 4, 2), c.broken) << c.text.toStdString();
        EXPECT_EQ(SafeText::hasLongRun(c.text, 4), c.broken != c.text) << c.text.toStdString();
    }
}
