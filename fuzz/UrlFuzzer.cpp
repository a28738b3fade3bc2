// URL decoding: any text decodes without a NUL in the result, and a text percent-encoded the
// way a browser does it decodes back to itself.
#include "fuzz/FuzzSupport.h"
#include "http/HttpParse.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

using fuzz::check;
using fuzz::show;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString decoded = HttpParse::formatUrl(QString::fromLatin1(bytes));
    check(!decoded.contains(QChar(0)), "a decoded URL holds a NUL: " + show(decoded));
    // The same bytes read as a text that a browser would encode: up to its first NUL, since
    // the decoder stops at a decoded zero byte, and as UTF-8 (invalid bytes become U+FFFD).
    const QString text =
        QString::fromUtf8(bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0')));
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(text));
    check(HttpParse::formatUrl(encoded) == text,
          "a percent-encoded text did not decode back: " + show(text) + " -> " +
              show(HttpParse::formatUrl(encoded)));
    return 0;
}
