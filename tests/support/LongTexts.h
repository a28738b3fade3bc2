#pragma once

// Texts longer than a bubble lays out, for the tests and pictures of long bubbles.
#include <QString>

// A pasted log of `size` characters: words and numbers, no line break.
inline QString pastedLog(int size) {
    QString text;
    for (int i = 0; text.size() < size; ++i)
        text += QStringLiteral("line %1 of a very long pasted log, ").arg(i);
    text.truncate(size);
    return text;
}
