#pragma once

#include <QColor>
#include <QString>

class QTextDocument;

// How texts that come from other devices are shown: never as markup, and without characters
// that would hide themselves or turn the surrounding line around.
namespace SafeText {

// The name with every control character and every bidirectional formatting character
// (overrides, embeddings, isolates, marks) written out as a visible escape "\uXXXX", so that
// a received name shows what it holds and cannot reorder what stands beside it.
QString visibleName(const QString& name);

// A chat text as it is shown: line breaks and tabs stay; other control characters become
// U+FFFD; bidirectional formatting characters are written out as in visibleName().
QString visibleText(const QString& text);

// The text with a zero-width space every `step` characters of each run longer than
// `longestRun` with no place to break a line: the line breaker scans the whole unbroken run for
// every line it ends, so an unbroken blob costs the square of its length to lay out. Shorter
// runs, every word of a language among them, stay as they are.
QString breakLongRuns(const QString& text, int longestRun, int step);
// True when the text has a run longer than `longestRun` with no place to break a line.
bool hasLongRun(const QString& text, int longestRun);

// Puts `text` into `doc` as plain text and makes each http(s) address in it a link. The text
// is never read as markup, so "<b>x</b>" shows as typed.
void setLinkedPlainText(QTextDocument* doc, const QString& text, const QColor& linkColour);

// Gives the links made by setLinkedPlainText another colour, for a new look.
void recolourLinks(QTextDocument* doc, const QColor& colour);

} // namespace SafeText
