#include "transfer/stream/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <charconv>

namespace {
char hexDigit(unsigned v) {
    return "0123456789abcdef"[v & 0xf];
}

char* escapeUnit(char* p, char16_t u) {
    *p++ = '\\';
    *p++ = 'u';
    for (int shift = 12; shift >= 0; shift -= 4)
        *p++ = hexDigit(u >> shift);
    return p;
}

// A character below 0x80 inside a string: as it is, or the escape Qt uses for it.
char* putAscii(char* p, char16_t u) {
    if (u >= 0x20 && u != '"' && u != '\\') {
        *p++ = char(u);
        return p;
    }
    char named = 0;
    switch (u) {
    case '"':
        named = '"';
        break;
    case '\\':
        named = '\\';
        break;
    case '\b':
        named = 'b';
        break;
    case '\f':
        named = 'f';
        break;
    case '\n':
        named = 'n';
        break;
    case '\r':
        named = 'r';
        break;
    case '\t':
        named = 't';
        break;
    default:
        return escapeUnit(p, u);
    }
    *p++ = '\\';
    *p++ = named;
    return p;
}

char* putUtf8(char* p, char32_t c) {
    if (c < 0x800) {
        *p++ = char(0xc0 | (c >> 6));
    } else if (c < 0x10000) {
        *p++ = char(0xe0 | (c >> 12));
        *p++ = char(0x80 | ((c >> 6) & 0x3f));
    } else {
        *p++ = char(0xf0 | (c >> 18));
        *p++ = char(0x80 | ((c >> 12) & 0x3f));
        *p++ = char(0x80 | ((c >> 6) & 0x3f));
    }
    *p++ = char(0x80 | (c & 0x3f));
    return p;
}

// Qt writes doubles in a form of its own (shortest digits, no exponent up to 2^63 and more);
// the few a document holds are left to it.
QByteArray doubleText(const QJsonValue& v) {
    const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}
} // namespace

void JsonWriter::beginObject() {
    open('{');
}

void JsonWriter::endObject() {
    close('}');
}

void JsonWriter::beginArray() {
    open('[');
}

void JsonWriter::endArray() {
    close(']');
}

void JsonWriter::key(QStringView name) {
    if (filled.back())
        out.append(",\n");
    filled.back() = true;
    indent(qsizetype(filled.size()));
    out.append('"');
    escaped(name);
    out.append("\": ");
    afterKey = true;
}

void JsonWriter::string(QStringView text) {
    beforeValue();
    out.append('"');
    escaped(text);
    out.append('"');
}

void JsonWriter::number(qint64 n) {
    beforeValue();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end - digits);
}

void JsonWriter::boolean(bool b) {
    beforeValue();
    out.append(b ? "true" : "false");
}

void JsonWriter::null() {
    beforeValue();
    out.append("null");
}

void JsonWriter::value(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Bool:
        boolean(v.toBool());
        break;
    case QJsonValue::Double:
        // A tree keeps integers apart from doubles; only the variant tells them apart.
        if (v.toVariant().typeId() == QMetaType::LongLong) {
            number(v.toInteger());
        } else {
            beforeValue();
            out.append(doubleText(v));
        }
        break;
    case QJsonValue::String:
        string(v.toString());
        break;
    case QJsonValue::Array:
        beginArray();
        for (const QJsonValue& element : v.toArray())
            value(element);
        endArray();
        break;
    case QJsonValue::Object: {
        beginObject();
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            key(it.key());
            value(it.value());
        }
        endObject();
        break;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined: // a tree holds none: an array turns one into null
        null();
        break;
    }
}

// An array's elements each start a line; a member's value follows its key on the same line.
void JsonWriter::beforeValue() {
    if (afterKey) {
        afterKey = false;
        return;
    }
    if (filled.empty())
        return;
    if (filled.back())
        out.append(",\n");
    filled.back() = true;
    indent(qsizetype(filled.size()));
}

void JsonWriter::open(char bracket) {
    beforeValue();
    out.append(bracket);
    out.append('\n');
    filled.push_back(false);
}

// An empty container still gets its line break and the closing bracket's indentation.
void JsonWriter::close(char bracket) {
    if (filled.back())
        out.append('\n');
    filled.pop_back();
    indent(qsizetype(filled.size()));
    out.append(bracket);
    if (filled.empty())
        out.append('\n');
}

void JsonWriter::indent(qsizetype levels) {
    out.append(4 * levels, ' ');
}

// UTF-8 as Qt writes it: quotes, backslashes and control characters escaped, "/" and every
// other character as it is, and a surrogate without its partner (not representable in UTF-8)
// as a \u escape.
void JsonWriter::escaped(QStringView text) {
    const qsizetype start = out.size();
    out.resize(start + 6 * text.size()); // the longest form of one UTF-16 unit
    char* p = out.data() + start;
    const char16_t* s = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = s[i];
        if (u < 0x80)
            p = putAscii(p, u);
        else if (!QChar::isSurrogate(u))
            p = putUtf8(p, u);
        else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(s[i + 1]))
            p = putUtf8(p, QChar::surrogateToUcs4(u, s[++i]));
        else
            p = escapeUnit(p, u);
    }
    out.resize(p - out.data());
}
