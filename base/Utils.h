#pragma once

#include "base/LString.h"

#include <QString>

// Small helpers shared by every subsystem; all re-entrant.
class Utils {
public:
    // A fresh random identifier: 32 lowercase hexadecimal digits.
    static QString getUUID();
    // A byte count as a short text with one decimal: 1536 gives "1.5KB". The unit is the
    // largest power of 1024 not above size (up to TB), chosen before rounding, so 1073741823
    // gives "1024.0MB"; size <= 0 gives "0B".
    static QString computeSize(long long size);
    // True when the text after the last "." is exactly "jpg", "png", "bmp" or "jpeg"; the
    // comparison is case-sensitive, as the peers that show these names expect.
    static bool isPhoto(const QString& name) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot < 0)
            return false;
        const QStringView ext = QStringView(name).mid(dot + 1);
        return ext == u"jpg" || ext == u"png" || ext == u"bmp" || ext == u"jpeg";
    }

    // URL decoding, byte by byte: "+" is a space; "%" and two hexadecimal digits are that
    // byte; a "%" without two digits after it is dropped and what follows it is kept.
    static LString urlDecode(const LString& bytes);

    // System output volume. setVolum: -1 mutes, -2 unmutes (both return false), 0..100 sets
    // the level and returns true; anything else throws "Invalid Arg". volume(): the level in
    // percent. Failures of the sound system throw std::runtime_error naming the step.
    static bool setVolum(int volum);
    static int volume();
};
