/*
 * Walks JSON text with one pointer that only moves forward and makes values on demand. A caller
 * enters a container, loops on nextKey or nextElement, and must consume exactly one value per
 * turn, by a typed read, by entering it or by skip(). The stack `first` holds a flag per open
 * container, which gives both the comma rule and the nesting depth. A failure is never cleared, so
 * after a loop ends, failed() tells an error from the container's end.
 */
#include "transfer/stream/JsonReader.h"

#include <cstring>

namespace {
// Also bounds the recursion of skip(): entering a 33rd open container fails.
constexpr size_t kMaxDepth = 32;
constexpr int kMaxDigits = 18; // always within qint64

bool isContinuation(unsigned char c) {
    return (c & 0xc0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at p, or 0. Overlong forms, surrogates and
// values past U+10FFFF are not UTF-8; noncharacters are, but are left to QJsonDocument.
int utf8Length(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    int n = 0;
    unsigned char low = 0x80, high = 0xbf; // the range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        // The second byte decides these cases: below E0 A0 the form is overlong, from ED A0 the
        // surrogates begin, below F0 90 the form is overlong again, and past F4 8F the value
        // exceeds U+10FFFF.
        low = c == 0xe0 ? 0xa0 : 0x80;
        high = c == 0xed ? 0x9f : 0xbf;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        low = c == 0xf0 ? 0x90 : 0x80;
        high = c == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (end - p < n || p[1] < low || p[1] > high)
        return 0;
    // The mask keeps the payload bits of the lead byte, 0x0f for three bytes. E2 82 AC gives 0x2,
    // then 0x82, then 0x20AC.
    char32_t cp = c & (0x7f >> n);
    for (int i = 1; i < n; ++i) {
        if (!isContinuation(p[i]))
            return 0;
        cp = (cp << 6) | (p[i] & 0x3f);
    }
    // The second test matches the last two code points of every plane, such as U+FFFE and U+1FFFF.
    if ((cp >= 0xfdd0 && cp <= 0xfdef) || (cp & 0xfffe) == 0xfffe)
        return 0;
    return n;
}

// The bytes of a checked string once its escapes, each of two bytes, stand for one.
qsizetype unescapedSize(QByteArrayView raw) {
    qsizetype n = 0;
    // Stepping by two is sound only because rawString has checked that a character follows each
    // backslash.
    for (qsizetype i = 0; i < raw.size(); i += raw.at(i) == '\\' ? 2 : 1)
        ++n;
    return n;
}

char unescaped(char c) {
    switch (c) {
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return c; // " \ /
    }
}
} // namespace

bool JsonReader::fail() {
    bad = true;
    return false;
}

void JsonReader::skipSpace() {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
        ++p;
}

bool JsonReader::expect(char c) {
    skipSpace();
    if (bad || p >= end || *p != c)
        return fail();
    ++p;
    return true;
}

// Judges by the first byte alone and consumes only whitespace: "nope" is a Literal here, and
// literal() is what rejects it.
JsonReader::Kind JsonReader::peek() {
    skipSpace();
    if (bad || p >= end)
        return Kind::Invalid;
    switch (*p) {
    case '{':
        return Kind::Object;
    case '[':
        return Kind::Array;
    case '"':
        return Kind::String;
    case 't':
    case 'f':
    case 'n':
        return Kind::Literal;
    default:
        return *p == '-' || (*p >= '0' && *p <= '9') ? Kind::Number : Kind::Invalid;
    }
}

bool JsonReader::enterObject() {
    if (first.size() >= kMaxDepth || !expect('{'))
        return fail();
    first.push_back(true);
    return true;
}

bool JsonReader::enterArray() {
    if (first.size() >= kMaxDepth || !expect('['))
        return fail();
    first.push_back(true);
    return true;
}

// Either the container's end, or the separator before its next part.
bool JsonReader::afterSeparator(char close) {
    skipSpace();
    if (bad || first.empty() || p >= end)
        return fail();
    if (*p == close) {
        ++p;
        first.pop_back();
        return false;
    }
    // Before the first part no comma is wanted, after it one is required. In "[1,]" the comma is
    // taken and true returned; the value read that follows then meets the bracket and fails.
    if (!first.back() && !expect(','))
        return false;
    first.back() = false;
    return true;
}

bool JsonReader::nextKey(QByteArrayView& key) {
    if (!afterSeparator('}'))
        return false;
    skipSpace();
    bool escaped = false;
    const std::optional<QByteArrayView> raw =
        p < end && *p == '"' ? rawString(escaped) : std::nullopt;
    // The key is a view into the text, so an escape would stay in it undecoded and the key would
    // not match its name.
    if (!raw || escaped)
        return fail();
    key = *raw;
    return expect(':');
}

bool JsonReader::nextElement() {
    return afterSeparator(']');
}

// The caller must have seen the opening quote at p. On failure p stays there.
std::optional<QByteArrayView> JsonReader::rawString(bool& escaped) {
    const auto* s = reinterpret_cast<const unsigned char*>(p) + 1; // after the quote
    const auto* stop = reinterpret_cast<const unsigned char*>(end);
    const auto* start = s;
    escaped = false;
    while (s < stop) {
        const unsigned char c = *s;
        if (c == '"') {
            p = reinterpret_cast<const char*>(s + 1);
            return QByteArrayView(start, s - start);
        }
        if (c == '\\') {
            // The length test keeps s[1] inside the text. strchr also finds the terminating zero
            // of its list, so a zero byte after the backslash needs its own test.
            if (stop - s < 2 || !std::strchr("\"\\/bfnrt", s[1]) || s[1] == 0)
                break;
            escaped = true;
            s += 2;
        } else if (c < 0x20) {
            break;
        } else if (c < 0x80) {
            ++s;
        } else {
            const int n = utf8Length(s, stop);
            if (n == 0)
                break;
            s += n;
        }
    }
    fail();
    return std::nullopt;
}

std::optional<QString> JsonReader::string() {
    // No string can be longer than the text that is left, so this limit never refuses one.
    return string(remaining());
}

std::optional<QString> JsonReader::string(qsizetype maxBytes) {
    skipSpace();
    bool escaped = false;
    const std::optional<QByteArrayView> raw =
        !bad && p < end && *p == '"' ? rawString(escaped) : std::nullopt;
    if (!raw) {
        fail();
        return std::nullopt;
    }
    // Each escape stands for one byte, so the unescaped length is known before anything is made.
    const qsizetype plainBytes = escaped ? unescapedSize(*raw) : raw->size();
    if (plainBytes > maxBytes) {
        overLong = true;
        fail();
        return std::nullopt;
    }
    if (!escaped)
        return QString::fromUtf8(*raw);
    QByteArray plain;
    plain.reserve(plainBytes);
    for (qsizetype i = 0; i < raw->size(); ++i)
        plain.append(raw->at(i) == '\\' ? unescaped(raw->at(++i)) : raw->at(i));
    return QString::fromUtf8(plain);
}

std::optional<qint64> JsonReader::integer() {
    if (peek() != Kind::Number) {
        fail();
        return std::nullopt;
    }
    const bool negative = *p == '-';
    if (negative)
        ++p;
    const char* digits = p;
    qint64 value = 0;
    // Stopping at 18 digits keeps the value from overflowing; a 19th digit is then seen by `more`
    // and fails the number.
    while (p < end && *p >= '0' && *p <= '9' && p - digits < kMaxDigits)
        value = value * 10 + (*p++ - '0');
    const qsizetype count = p - digits;
    // A longer integer, a fraction or an exponent: outside the plain form.
    const bool more = p < end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E');
    // Refuses a lone "-" and leading zeros such as "01", while "0" passes. The count is tested
    // first, so digits[0] is not read at the end of the text.
    if (count == 0 || (digits[0] == '0' && count > 1) || more) {
        fail();
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Checks what it passes over by the same rules as a real read. The results of entering are not
// tested, since after a failure nextKey and nextElement return false and `bad` gives the answer.
bool JsonReader::skip() {
    switch (peek()) {
    case Kind::Object: {
        enterObject();
        QByteArrayView key;
        while (nextKey(key))
            if (!skip())
                return false;
        return !bad;
    }
    case Kind::Array:
        enterArray();
        while (nextElement())
            if (!skip())
                return false;
        return !bad;
    case Kind::String: {
        bool escaped = false;
        return rawString(escaped).has_value();
    }
    case Kind::Number:
        return integer().has_value();
    case Kind::Literal:
        return literal().has_value();
    case Kind::Invalid:
        break;
    }
    return fail();
}

std::optional<QJsonValue> JsonReader::literal() {
    if (peek() == Kind::Literal) {
        const struct {
            const char* word;
            QJsonValue value;
        } literals[] = {{"true", true}, {"false", false}, {"null", QJsonValue()}};
        for (const auto& [word, value] : literals) {
            const size_t n = std::strlen(word);
            // Only the word itself is compared: "trueish" yields true, and the rest fails at the
            // next separator or makes atEnd() false.
            if (size_t(end - p) >= n && std::memcmp(p, word, n) == 0) {
                p += n;
                return value;
            }
        }
    }
    fail();
    return std::nullopt;
}

// Does not fail the reader when it returns false. Empty text also gives true, so ask only after
// the outermost value was read.
bool JsonReader::atEnd() {
    skipSpace();
    return !bad && first.empty() && p == end;
}
