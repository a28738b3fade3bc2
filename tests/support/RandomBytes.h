#pragma once

#include <QByteArray>

#include <random>

// `n` bytes that are the same for the same seed and differ from those of other seeds, so that a
// byte that lands in the wrong place or the wrong file shows.
inline QByteArray randomBytes(long long n, unsigned seed) {
    std::mt19937 gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (char& c : b)
        c = char(gen());
    return b;
}
