#pragma once

#include <QByteArray>

#include <vector>

// Names a hostile sender puts on the wire to reach outside the receive folder, each as the text
// of a JSON string (the stream header) and as the raw bytes of a first-generation record. Each
// climbs two folders from where it lands, so from the receive folder it reaches the folder that
// holds its parent; a folder child adds one more step (`json` / `raw` with "child" forms).
namespace hostile {

struct Name {
    const char* what;
    QByteArray json; // between the quotes of a JSON string
    QByteArray raw;  // the bytes of a record's string
};

inline QByteArray bytes(const char* s, qsizetype n) {
    return QByteArray(s, n);
}

// A part that must not be "..", repeated `times` times, then the file's own name.
inline QByteArray climbing(const QByteArray& part, int times) {
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += part + '/';
    return out + "escaped.txt";
}

inline std::vector<Name> names(int times) {
    return {
        {"a NUL after ..", climbing("..\\u0000", times), climbing(bytes("..\0", 3), times)},
        {"the five-byte name", "..\\u0000/\\u0002", bytes("..\0/\x02", 5)},
        {"a NUL first", "\\u0000x", bytes("\0x", 2)},
        {"a NUL inside", "report\\u0000.exe.txt", bytes("report\0.exe.txt", 15)},
        // A surrogate has no UTF-8 form; its CESU-8 bytes are no UTF-8 either.
        {"a lone surrogate after ..", climbing("..\\ud800", times),
         climbing("..\xed\xa0\x80", times)},
        {"a lone low surrogate", "\\udc00.txt", "\xed\xb0\x80.txt"},
        {"bytes that are no UTF-8", climbing("..\xff", times), climbing("..\xff", times)},
        {"an overlong ..", climbing("\xc0\xae\xc0\xae", times),
         climbing("\xc0\xae\xc0\xae", times)},
        {"fullwidth dots", climbing("\xef\xbc\x8e\xef\xbc\x8e", times),
         climbing("\xef\xbc\x8e\xef\xbc\x8e", times)},
        {"a two-dot leader", climbing("\xe2\x80\xa5", times), climbing("\xe2\x80\xa5", times)},
        {".. and a space", climbing(".. ", times), climbing(".. ", times)},
    };
}

} // namespace hostile
