/*
 * Passes markup, web addresses, control characters and direction characters through bubbles, cards
 * and the SafeText helpers, and compares what is displayed with what was received. Bubble text is
 * checked through its document, split into formatted runs by fragmentsOf, and names through their
 * labels. Display may escape or replace characters, but getMessage must still return the received
 * string. Most widgets are never shown, as documents and label texts can be read without painting;
 * the geometry test needs a real layout.
 */
#include "ChatView.h"
#include "support/QtPrinters.h"
#include "widgets/CustomTextBrowser.h"
#include "widgets/SafeText.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <gtest/gtest.h>

#include <vector>

namespace {

struct Fragment {
    QString text;
    bool anchor;
    QString href;
    bool bold;
};

// A fragment is a run of text with one character format, so a link comes out as an entry apart
// from the plain text around it. Anything heavier than normal weight counts as bold.
std::vector<Fragment> fragmentsOf(const QTextDocument* doc) {
    std::vector<Fragment> out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            out.push_back({it.fragment().text(), f.isAnchor(), f.anchorHref(),
                           f.fontWeight() > QFont::Normal});
        }
    return out;
}

} // namespace

// A peer's text is shown as typed, never read as markup.
TEST(TextRules, PeerTextIsPlain) {
    const char* texts[] = {
        "<b>x</b>",
        "<img src=\"file:///etc/passwd\">",
        "<a href=\"file:///etc\">click</a>",
        "&lt;b&gt; stays &amp;",
        "<!-- hidden --> <table><tr><td>cell</td></tr></table>",
        "<style>*{color:red}</style>red?",
    };
    for (const char* raw : texts) {
        const QString text = QString::fromUtf8(raw);
        Message bubble(text, "<i>PC</i>", 2, true);
        auto* view = bubble.findChild<CustomTextBrowser*>(QStringLiteral("bubbleText"));
        // Parsed markup would fail here: tags would vanish and `&lt;` would turn into `<`. The
        // loop below then checks that no link or bold format was applied to the text.
        EXPECT_EQ(view->toPlainText(), text);
        for (const Fragment& f : fragmentsOf(view->document())) {
            EXPECT_FALSE(f.anchor) << raw;
            EXPECT_FALSE(f.bold) << raw;
        }
        auto* name = bubble.findChild<QLabel*>(QStringLiteral("bubbleName"));
        EXPECT_EQ(name->text(), "<i>PC</i>");
        // text() returns the raw string even when a label renders it as rich text, so the format
        // has to be checked separately.
        EXPECT_EQ(name->textFormat(), Qt::PlainText);
    }
}

TEST(TextRules, WebAddressesBecomeLinksAfterEscaping) {
    // The links list holds the expected targets in reading order. A closing full stop, bracket or
    // quote stays outside the link, and the javascript, file and ftp schemes yield none.
    struct Case {
        const char* text;
        std::vector<const char*> links;
    } cases[] = {
        {"see https://example.com/a?b=1.", {"https://example.com/a?b=1"}},
        {"(http://10.0.0.2:5856/index.html), and https://x.org",
         {"http://10.0.0.2:5856/index.html", "https://x.org"}},
        {"javascript:alert(1) file:///etc/passwd ftp://host", {}},
        {"<a href=\"https://evil.example\">x</a>", {"https://evil.example"}},
        {"no address here", {}},
    };
    for (const Case& c : cases) {
        Message bubble(QString::fromUtf8(c.text), "PC", 2, true);
        auto* view = bubble.findChild<CustomTextBrowser*>(QStringLiteral("bubbleText"));
        EXPECT_EQ(view->toPlainText(), QString::fromUtf8(c.text));
        std::vector<QString> hrefs;
        for (const Fragment& f : fragmentsOf(view->document()))
            if (f.anchor) {
                // The visible text of a link must equal its target, so a reader sees where it
                // leads.
                EXPECT_EQ(f.text, f.href) << c.text;
                hrefs.push_back(f.href);
            }
        // Converted to QString so that the comparison is by content rather than by pointer; it
        // also covers order and count, and an empty list demands no links.
        std::vector<QString> expected(c.links.begin(), c.links.end());
        EXPECT_EQ(hrefs, expected) << c.text;
    }
}

// A received name shows its control and direction characters as escapes, so it can neither
// hide part of itself nor turn the rest of the card around.
TEST(TextRules, ControlCharactersInNamesAreMadeVisible) {
    struct Case {
        QString name;
        QString shown;
    } cases[] = {
        {QString::fromUtf8("invoice\u202Etxt.exe"), QStringLiteral("invoice\\u202Etxt.exe")},
        {QStringLiteral("a\nb\tc"), QStringLiteral("a\\u000Ab\\u0009c")},
        {QString(QChar(0)) + "x", QStringLiteral("\\u0000x")},
        {QString::fromUtf8("\u2067isolate\u2069\u200F"),
         QStringLiteral("\\u2067isolate\\u2069\\u200F")},
        {QString::fromUtf8("esc\x1b[31mred\u0085"), QStringLiteral("esc\\u001B[31mred\\u0085")},
        {QString::fromUtf8("line\u2028break"), QStringLiteral("line\\u2028break")},
        {QStringLiteral("report 2024.pdf"), QStringLiteral("report 2024.pdf")},
        {QString::fromUtf8("שלום.txt"), QString::fromUtf8("שלום.txt")},
        {QString::fromUtf8("照片.jpg"), QString::fromUtf8("照片.jpg")},
        {QString::fromUtf8("😀.png"), QString::fromUtf8("😀.png")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SafeText::visibleName(c.name), c.shown);
        // The same string serves as file name and sender name, so one card checks both places
        // where a received name is displayed.
        MessageFile card(c.name, c.name, 2, true, true);
        EXPECT_EQ(card.shownName(), c.shown);
        EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("bubbleName"))->text(), c.shown);
        EXPECT_EQ(card.getMessage(), c.name); // the entry keeps the real name
        for (QChar ch : card.shownName()) {
            // Lists the embedding, override and isolate controls. A right-to-left mark has the
            // same direction class as Hebrew letters, so that one is caught by the string
            // comparisons above instead.
            const auto dir = ch.direction();
            EXPECT_FALSE(dir == QChar::DirRLO || dir == QChar::DirLRO || dir == QChar::DirRLE ||
                         dir == QChar::DirLRE || dir == QChar::DirPDF || dir == QChar::DirRLI ||
                         dir == QChar::DirLRI || dir == QChar::DirFSI || dir == QChar::DirPDI)
                << c.shown.toStdString();
        }
    }
}

// The card's layout is the same whatever the name hides: the picture, size and status stand
// where they stand for a plain name of the same shown length.
TEST(TextRules, OverrideInANameDoesNotMoveTheCard) {
    Theme::apply("light");
    ChatView view;
    // Spells the escape out as ordinary characters. Both cards should show the same 20 characters
    // (7 + 6 + 7), although the other name holds 15 (7 + 1 + 7).
    MessageFile* plain = view.card(QStringLiteral("invoice\\u202Etxt.exe"), "PC", true, true, 10);
    MessageFile* tricky =
        view.card(QString::fromUtf8("invoice\u202Etxt.exe"), "PC", true, true, 10);
    view.central.show();
    // Geometry means something only after the layout has run, hence showing the view and handling
    // events first.
    QApplication::processEvents();
    auto geometryOf = [](MessageFile* card, const char* name) {
        return card->findChild<QWidget*>(QString::fromLatin1(name))->geometry();
    };
    // geometry() is relative to the parent widget, so the two cards can be compared although they
    // stand in different places in the view.
    for (const char* part : {"fileCardName", "fileCardSize", "fileCardStatus", "bubbleName"})
        EXPECT_EQ(geometryOf(tricky, part), geometryOf(plain, part)) << part;
}

// Chat text follows looser rules than names: line feed, tab and U+2028 stay, while direction
// controls are still escaped.
TEST(TextRules, ChatTextKeepsLinesAndTabsOnly) {
    EXPECT_EQ(SafeText::visibleText(QStringLiteral("a\nb\tc")), QStringLiteral("a\nb\tc"));
    // Other control characters are replaced one for one, so null and bell give two replacement
    // characters before the `z`.
    EXPECT_EQ(SafeText::visibleText(QString(QChar(0)) + "\x07z"),
              QString(QChar(QChar::ReplacementCharacter)) + QChar(QChar::ReplacementCharacter) +
                  "z");
    Message bubble(QStringLiteral("bell\x07!"), "PC", 2, true);
    auto* view = bubble.findChild<CustomTextBrowser*>(QStringLiteral("bubbleText"));
    EXPECT_EQ(view->toPlainText(), QStringLiteral("bell\uFFFD!"));
    // The replacement affects the display alone; the stored message keeps the bell character.
    EXPECT_EQ(bubble.getMessage(), QStringLiteral("bell\x07!"));
    // A direction override cannot turn the rest of the text around; separators stay breaks.
    EXPECT_EQ(SafeText::visibleText(QString::fromUtf8("open invoice\u202Efdp.exe\u2028\u2066x")),
              QString::fromUtf8("open invoice\\u202Efdp.exe\u2028\\u2066x"));
}
