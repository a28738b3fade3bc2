/*
 * Turns text into a form fit for display, then into a document with links. Names and chat texts
 * are walked code point by code point, with control and direction characters replaced by visible
 * ones; long unbroken runs can be split by a separate step. The string functions return new
 * strings and keep no state, while the document functions change the document they are given.
 * Recolouring finds links by the anchor format that was set when they were made.
 */
#include "widgets/SafeText.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>
#include <vector>

namespace {

// Tab, line feed and carriage return count as controls too: visibleName() escapes them, and
// visibleText() has to exempt them itself.
bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Marks, embeddings, overrides and isolates: U+061C, U+200E/F, U+202A-E, U+2066-9; and the
// line and paragraph separators, which would break a one-line name.
bool isBidiOrSeparator(char32_t c) {
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

QString escape(char32_t c) {
    return QStringLiteral("\\u") +
           QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// A link ends before trailing punctuation that belongs to the sentence around it.
const QRegularExpression& linkPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(https?://[^\s<>"'`]+[^\s<>"'`.,;:!?)\]}])"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

namespace SafeText {

QString visibleName(const QString& name) {
    QString out;
    out.reserve(name.size());
    // Going through UCS-4 joins surrogate pairs, so a character such as an emoji is tested and
    // copied whole.
    for (char32_t c : name.toUcs4()) {
        if (isControl(c) || isBidiOrSeparator(c))
            out += escape(c);
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QString visibleText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (char32_t c : text.toUcs4()) {
        if (isControl(c) && c != u'\n' && c != u'\t' && c != u'\r')
            out += QChar(QChar::ReplacementCharacter);
        else if (isBidiOrSeparator(c) && c != 0x2028 && c != 0x2029)
            out += escape(c); // an override would turn the rest of the text around
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// With longestRun 20 and step 10, a run of 25 is cut after 10 and 20 characters and the last 5
// follow uncut. `step` must be positive, or the inner loop would not advance.
QString breakLongRuns(const QString& text, int longestRun, int step) {
    QString out;
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    qsizetype from = 0;
    for (qsizetype to = lines.toNextBoundary(); to > 0; to = lines.toNextBoundary()) {
        qsizetype at = from;
        // More than `step` characters must remain, which also keeps the index `cut` inside the
        // run.
        while (to - from > longestRun && to - at > step) {
            qsizetype cut = at + step;
            if (text.at(cut).isLowSurrogate())
                ++cut; // never between the halves of one character
            out += QStringView(text).sliced(at, cut - at);
            out += QChar(0x200b);
            at = cut;
        }
        out += QStringView(text).sliced(at, to - at);
        from = to;
    }
    return out;
}

// Walks the same boundaries as breakLongRuns(), so with the same limit and a `step` no larger than
// it, true means that function would insert breaks.
bool hasLongRun(const QString& text, int longestRun) {
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    qsizetype from = 0;
    for (qsizetype to = lines.toNextBoundary(); to > 0; to = lines.toNextBoundary()) {
        if (to - from > longestRun)
            return true;
        from = to;
    }
    return false;
}

void setLinkedPlainText(QTextDocument* doc, const QString& text, const QColor& linkColour) {
    doc->setUndoRedoEnabled(false);
    doc->setPlainText(text);
    QTextCursor cursor(doc);
    auto it = linkPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        cursor.setPosition(static_cast<int>(m.capturedStart()));
        cursor.setPosition(static_cast<int>(m.capturedEnd()), QTextCursor::KeepAnchor);
        QTextCharFormat link;
        link.setAnchor(true);
        // Without the breaks breakLongRuns may have put into a long address.
        link.setAnchorHref(m.captured().remove(QChar(0x200b)));
        link.setFontUnderline(true);
        link.setForeground(linkColour);
        cursor.mergeCharFormat(link);
    }
}

void recolourLinks(QTextDocument* doc, const QColor& colour) {
    // Ranges first: changing a format may split or join the fragments being walked.
    std::vector<std::pair<int, int>> links;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                links.emplace_back(it.fragment().position(), it.fragment().length());
    // Only the foreground is set, so merging keeps each link's address and underline.
    QTextCharFormat format;
    format.setForeground(colour);
    QTextCursor cursor(doc);
    for (const auto& [start, length] : links) {
        cursor.setPosition(start);
        cursor.setPosition(start + length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    }
}

} // namespace SafeText
