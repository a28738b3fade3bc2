#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// The pure pieces of reading a request: every function here works on bytes or text already
// received, so that tests and fuzzers drive them without a socket.
namespace HttpParse {

// The first bytes of a connection that does not speak a peer protocol, when they open an
// HTTP request: the method upper-cased ("get " is "GET ") and the rest as sent, as Latin-1
// text. Empty for anything else, which is then not answered at all.
QString requestPrefix(const QByteArray& opening);

// Where the line that starts at data[0] ends: the index just past its CR LF, or nothing when
// more bytes are needed. Bytes are taken in the pairs a byte-wise reader sees: a CR followed by
// anything but LF belongs to the line together with that byte, and a lone LF ends nothing.
// `resume` is where the next call, with more bytes, goes on scanning (0 at first).
std::optional<std::size_t> findLineEnd(const char* data, std::size_t size, std::size_t& resume);

// Percent-decoding of a URL part, read back as UTF-8 up to a decoded zero byte.
QString formatUrl(const QString& text);

struct RequestLine {
    QString method;  // as sent; the request stores it upper-cased
    QString version; // the third word ("HTTP/1.1"); empty when the line has none
    QString url;
    QString rawParams;
    std::vector<std::pair<QString, QString>> params; // in order; a later key replaces
};
RequestLine parseRequestLine(const QString& line);

// A field line: the name before the first ":" (unless that is the line's first character)
// of the text before the first space, and the value after that space exactly as sent.
std::pair<QString, QString> parseHeaderField(const QString& line);

// What a "Host" field names: the name or address, lower-cased, without the port and without
// the brackets around an IPv6 address (which is given in its shortest form). Nothing when the
// field is not of that form: empty, a port that is no number, characters no host name has.
std::optional<QString> hostOfField(const QString& field);

// The "Range" field: empty, or [first, last] with last -1 for "to the end".
QList<qint64> parseRange(const QString& value);

// The first two bytes of a WebSocket frame and what follows them.
struct FrameStart {
    enum Kind {
        NeedMore, // not all header bytes are there yet
        End,      // reserved bits set, or a frame that is not text or binary
        Data
    } kind = NeedMore;
    int opcode = 0;
    std::uint64_t length = 0;
    std::size_t headerSize = 0; // the bytes of the header, masking key included
};
// `data` holds the first `size` bytes of a frame (any number).
FrameStart parseFrameStart(const unsigned char* data, std::size_t size);

// A multipart part header line: the file name of a Content-Disposition field, if it has one.
std::optional<QString> uploadFileName(const QByteArray& line);
// What is left of a client's file name once every folder before it is dropped: empty when
// nothing usable is left (the caller names the file itself); std::nullopt when the name holds
// what no file name may (a NUL anywhere, a lone surrogate, a last part of only dots): such an
// upload is refused, for this PC and for a peer it would be passed on to alike.
std::optional<QString> lastNameComponent(const QString& name);

} // namespace HttpParse
