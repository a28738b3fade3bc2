/*
 * Turns the bytes and text of HTTP requests, WebSocket frames and multipart uploads into values,
 * keeping no state between calls. Lines are cut by findLineEnd, whose caller holds the resume
 * position; the request line and the field lines are then split at their first space. URL parts
 * are percent-decoded only after they have been cut apart, so encoded separators stay data.
 * Refusals come back as an empty text, std::nullopt or a frame kind.
 */
#include "http/HttpParse.h"

#include "base/ReceiveFolder.h"
#include "base/Utils.h"

#include <algorithm>

#include <arpa/inet.h>

namespace HttpParse {

QString requestPrefix(const QByteArray& opening) {
    if (opening.contains('\0'))
        return {};
    const QString prefix =
        QString::fromLatin1(opening.left(4)).toUpper() + QString::fromLatin1(opening.mid(4));
    if (!prefix.startsWith(QLatin1String("GET")) && !prefix.startsWith(QLatin1String("POST")))
        return {};
    return prefix;
}

std::optional<std::size_t> findLineEnd(const char* data, std::size_t size, std::size_t& resume) {
    std::size_t i = resume;
    while (i < size) {
        if (data[i] != '\r') {
            ++i;
            continue;
        }
        if (i + 1 >= size)
            break; // the byte after the CR decides
        if (data[i + 1] == '\n')
            return i + 2;
        // Both bytes of the pair are passed over: in "a\r\r\n" the second CR is used up by the
        // first, so the LF after it ends nothing.
        i += 2;
    }
    // A CR that is the last byte stays unscanned: "ab\r" leaves resume at 2, so an LF arriving
    // next still completes the line.
    resume = i;
    return std::nullopt;
}

QString formatUrl(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const LString decoded =
        Utils::urlDecode(LString(std::string_view(utf8.constData(), std::size_t(utf8.size()))));
    return QString::fromUtf8(decoded.c_str());
}

namespace {
std::pair<QString, QString> splitAtFirstSpace(const QString& line) {
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    if (space < 0)
        return {line, line};
    return {line.left(space), line.mid(space + 1)};
}
} // namespace

RequestLine parseRequestLine(const QString& line) {
    RequestLine out;
    const auto [key, rest] = splitAtFirstSpace(line);
    out.method = key;
    const QStringList words = rest.split(QLatin1Char(' '));
    const QString target = words.constFirst();
    if (words.size() > 1)
        out.version = words.at(1);
    const qsizetype q = target.indexOf(QLatin1Char('?'));
    if (q < 1) {
        out.url = formatUrl(target);
        return out;
    }
    out.url = formatUrl(target.left(q));
    out.rawParams = target.mid(q + 1);
    if (out.rawParams.isEmpty())
        return out;
    // Splitting comes before decoding, so an encoded "&" or "=" stays inside its key or value.
    // "a=1&b&c=x%26y" gives a = "1" and c = "x&y"; b has no "=" and is left out.
    for (const QString& part : out.rawParams.split(QLatin1Char('&'))) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq >= 0)
            out.params.emplace_back(formatUrl(part.left(eq)), formatUrl(part.mid(eq + 1)));
    }
    return out;
}

std::pair<QString, QString> parseHeaderField(const QString& line) {
    auto [key, rest] = splitAtFirstSpace(line);
    const qsizetype colon = key.indexOf(QLatin1Char(':'));
    if (colon > 0)
        key.truncate(colon);
    return {key, rest};
}

namespace {

bool isPort(QStringView text) {
    // The length is checked first, so at most five digits reach toInt() and the number cannot
    // overflow.
    if (text.isEmpty() || text.size() > 5)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }) &&
           text.toInt() <= 65535;
}

// Parsing the address and printing it again gives its different spellings one form:
// "0:0:0:0:0:0:0:1" becomes "::1". Callers can then compare hosts as text.
std::optional<QString> ipv6Host(QStringView inside) {
    const QByteArray text = inside.toLatin1();
    in6_addr address{};
    char shortest[INET6_ADDRSTRLEN] = {};
    if (inside.size() > INET6_ADDRSTRLEN ||
        ::inet_pton(AF_INET6, text.constData(), &address) != 1 ||
        ::inet_ntop(AF_INET6, &address, shortest, sizeof shortest) == nullptr)
        return std::nullopt;
    return QString::fromLatin1(shortest);
}

bool isNameCharacter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c.isDigit() ||
           c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char('_');
}

} // namespace

std::optional<QString> hostOfField(const QString& field) {
    const QString text = field.trimmed().toLower();
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        const QStringView after = QStringView(text).mid(close + 1);
        if (!after.isEmpty() && !(after.startsWith(QLatin1Char(':')) && isPort(after.mid(1))))
            return std::nullopt;
        return ipv6Host(QStringView(text).mid(1, close - 1));
    }
    QStringView name = text;
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        // Everything after the first colon must be a port, which also refuses an IPv6 address
        // without brackets: "::1" leaves ":1".
        if (!isPort(name.mid(colon + 1)))
            return std::nullopt;
        name = name.left(colon);
    }
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1); // "localhost." is the same name
    // Labels of a name are never empty: "..", ".x" and "x.." name nothing.
    if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isNameCharacter) ||
        name.startsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char('.')) ||
        name.contains(QLatin1String("..")))
        return std::nullopt;
    return name.toString();
}

QList<qint64> parseRange(const QString& value) {
    if (value.isEmpty())
        return {};
    // Six is the length of "bytes=", which is skipped without being compared. "bytes=100-199"
    // gives {100, 199} and "bytes=100-" gives {100, -1}.
    const QStringList parts = value.mid(6).split(QLatin1Char('-'));
    const qint64 first = parts.constFirst().toLongLong(); // 0 when empty or not a number
    qint64 last = -1;
    if (parts.size() > 1 && !parts.at(1).isEmpty())
        last = parts.at(1).toLongLong();
    return {first, last};
}

FrameStart parseFrameStart(const unsigned char* data, std::size_t size) {
    FrameStart f;
    if (size < 2)
        return f;
    const unsigned b0 = data[0];
    const unsigned b1 = data[1];
    if (b0 & 0x70u) {
        f.kind = FrameStart::End;
        return f;
    }
    f.opcode = int(b0 & 0x0Fu);
    if (f.opcode != 1 && f.opcode != 2) {
        f.kind = FrameStart::End;
        return f;
    }
    // A second byte of 0xFE holds 126 here, so two length bytes follow and the header takes 2 + 2
    // + 4 = 8 bytes. Length bytes 01 00 then make (1 << 8) | 0 = 256, the most significant byte
    // first.
    const unsigned shortLength = b1 & 0x7Fu;
    const std::size_t extra = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
    f.headerSize = 2 + extra + 4;
    if (size < 2 + extra)
        return f;
    if (extra == 0) {
        f.length = shortLength;
    } else {
        for (std::size_t i = 0; i < extra; ++i)
            f.length = (f.length << 8) | data[2 + i];
    }
    // While the masking key is incomplete the kind stays NeedMore, although length and headerSize
    // are already filled in.
    if (size >= f.headerSize)
        f.kind = FrameStart::Data;
    return f;
}

std::optional<QString> uploadFileName(const QByteArray& line) {
    QString text = QString::fromUtf8(line);
    if (text.endsWith(QLatin1String("\r\n")))
        text.chop(2);
    if (!text.startsWith(QLatin1String("Content-Disposition"), Qt::CaseInsensitive))
        return std::nullopt;
    const qsizetype at = text.indexOf(QLatin1String("filename=\""), 0, Qt::CaseInsensitive);
    if (at < 0)
        return std::nullopt;
    // The text searched for is 10 characters long, so this is the first character of the name.
    // Without a closing quote the name runs to the end of the line.
    const qsizetype start = at + 10;
    const qsizetype end = text.indexOf(QLatin1Char('"'), start);
    // Browsers write a quote inside the name as %22 (and nothing else of it in this form).
    return text.mid(start, end < 0 ? -1 : end - start)
        .replace(QLatin1String("%22"), QLatin1String("\""));
}

std::optional<QString> lastNameComponent(const QString& name) {
    if (name.contains(QChar(0)))
        return std::nullopt;
    // Both separators count, whichever system the client runs on: "C:\docs/a.txt" gives "a.txt".
    // With neither present, cut is -1 and the whole name is kept.
    const qsizetype cut =
        qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString last = name.mid(cut + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return QString();
    if (!ReceiveFolder::parts(last))
        return std::nullopt;
    return last;
}

} // namespace HttpParse
