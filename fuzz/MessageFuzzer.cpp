// Chat texts as they arrive, hexadecimal AES: any text decrypts to something or nothing under
// any key, and a text encrypted by this computer decrypts back to itself.
#include "crypto/mUtils.h"
#include "fuzz/Bytes.h"
#include "fuzz/FuzzSupport.h"

#include <QString>

using fuzz::check;
using fuzz::show;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Bytes in(data, size);
    const QString key = QString::fromUtf8(in.text(48));
    const QByteArray rest = in.rest();
    // As it comes off the wire: the string of a record or of the stream protocol, as UTF-8.
    (void)mUtils::decMessage(QString::fromUtf8(rest), key);
    // Hexadecimal of any bytes, so the decryption itself sees every kind of block and padding.
    (void)mUtils::decMessage(QString::fromLatin1(rest.toHex()), key);
    const QString text = QString::fromUtf8(rest);
    const QByteArray sealed = mUtils::encMessage(text, key);
    check(mUtils::decMessage(QString::fromLatin1(sealed), key) == text,
          "a text did not decrypt back to itself: " + show(text));
    return 0;
}
