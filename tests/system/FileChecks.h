#pragma once

// Files on both sides of a transfer, compared by content, and the end reports of an observer.
#include "Copies.h"
#include "support/QtPrinters.h"
#include "support/Sha256.h"
#include "support/SmallDisk.h"

#include <QDirIterator>
#include <QProcess>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>

inline void writeRandom(const QString& path, qint64 size, unsigned seed) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    std::mt19937 rng(seed);
    QByteArray block(1 << 16, 0);
    for (qint64 left = size; left > 0; left -= block.size()) {
        for (char& c : block)
            c = char(rng());
        f.write(block.constData(), qMin<qint64>(left, block.size()));
    }
}

// Relative path -> hash of every file below root, and the folders (with a trailing "/").
inline std::map<QString, QByteArray> tree(const QString& root) {
    std::map<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        out[it.fileInfo().isDir() ? rel + "/" : rel] =
            it.fileInfo().isDir() ? QByteArray() : sha256(path);
    }
    return out;
}

struct Done {
    bool ok;
    QString path;
};

// Collects the end reports of `count` entries on one side, keyed by entry name.
inline std::map<QString, Done> finished(Watched& w, int count, bool receiving, int ms) {
    std::map<QString, QString> names; // uuid -> name
    std::map<QString, Done> out;
    w.waitLine(
        [&](const QByteArray& l) {
            const QList<QByteArray> p = l.split(' ');
            if (p[0] == "file" && p.value(2) == (receiving ? "1" : "0"))
                names[p[1]] = QString::fromUtf8(QByteArray::fromHex(p.value(4)));
            if (p[0] == "done" && names.count(p[1]))
                out[names[p[1]]] = {p.value(2) == "1",
                                    QString::fromUtf8(QByteArray::fromHex(p.value(3)))};
            return int(out.size()) == count;
        },
        ms, true);
    return out;
}

// The status line of every file card in a copy's chat list, by entry name (the last card of a
// name wins).
inline std::map<QString, QString> cardStatuses(Watched& w) {
    const qsizetype from = w.allLines().size();
    w.command("bubbles");
    w.waitLine([](const QByteArray& l) { return l == "end"; }, 5000);
    std::map<QString, QString> out;
    const QList<QByteArray>& lines = w.allLines();
    for (qsizetype i = from; i < lines.size() && lines[i] != "end"; ++i) {
        const QList<QByteArray> p = lines[i].split(' ');
        if (p[0] == "card")
            out[QString::fromUtf8(QByteArray::fromHex(p.value(2)))] =
                QString::fromUtf8(QByteArray::fromHex(p.value(3)));
    }
    return out;
}

// The progress values one side reported for the entry named `name`, in order.
inline QList<int> progressOf(const Watched& w, const QString& name) {
    QByteArray uuid;
    QList<int> steps;
    for (const QByteArray& l : w.allLines()) {
        const QList<QByteArray> p = l.split(' ');
        if (p[0] == "file" && QByteArray::fromHex(p.value(4)) == name.toUtf8())
            uuid = p[1];
        else if (p[0] == "progress" && !uuid.isEmpty() && p.value(1) == uuid)
            steps << p.value(2).toInt();
    }
    return steps;
}

// Whether the entry named `name` ended well, from the lines reported so far; nullopt before it
// ended.
inline std::optional<bool> endOf(const Watched& w, const QString& name) {
    QByteArray uuid;
    for (const QByteArray& l : w.allLines()) {
        const QList<QByteArray> p = l.split(' ');
        if (p[0] == "file" && QByteArray::fromHex(p.value(4)) == name.toUtf8())
            uuid = p[1];
        else if (p[0] == "done" && !uuid.isEmpty() && p.value(1) == uuid)
            return p.value(2) == "1";
    }
    return std::nullopt;
}
