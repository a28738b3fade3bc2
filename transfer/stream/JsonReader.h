#pragma once

#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

// Reads JSON text in place, value by value, without building a tree: for a large document
// (the header of a folder of many files) whose parts the caller turns straight into its own
// records.
//
// It reads only the plain form that writers produce, and QJsonDocument reads in the same way:
// whitespace of spaces, tabs and line breaks; strings of well-formed UTF-8 with the escapes
// \" \\ \/ \b \f \n \r \t; integers of up to 18 digits; true, false, null; nesting up to 32
// levels. Anything else, whether broken JSON or merely outside that form (\u escapes,
// fractions and exponents, raw control characters, a byte order mark, noncharacters), makes
// the reader fail, and a caller that must read every valid document then hands it to
// QJsonDocument. So whatever this reader accepts, QJsonDocument accepts with the same values.
//
// Every call after a failure fails too.
class JsonReader {
public:
    enum class Kind { Object, Array, String, Number, Literal, Invalid };

    explicit JsonReader(QByteArrayView text) : p(text.data()), end(text.data() + text.size()) {}

    bool failed() const { return bad; }
    // Bytes not read yet.
    qsizetype remaining() const { return end - p; }
    // The kind of the next value; Invalid when what follows cannot start a value.
    Kind peek();

    // Consumes the "{" of an object.
    bool enterObject();
    // The next member's key, its value to be read next; false at the object's end (then
    // consumed) or on a failure. Keys with escapes are outside the plain form.
    bool nextKey(QByteArrayView& key);
    // Consumes the "[" of an array.
    bool enterArray();
    // True when another element follows, to be read next; false at the array's end (then
    // consumed) or on a failure.
    bool nextElement();

    std::optional<QString> string();
    // A string of at most `maxBytes` bytes of UTF-8 once unescaped; a longer one fails the
    // reader before any text is made of it, and tooLong() tells that failure from the others.
    std::optional<QString> string(qsizetype maxBytes);
    bool tooLong() const { return overLong; }
    std::optional<qint64> integer();
    // true, false or null.
    std::optional<QJsonValue> literal();
    // Reads past the next value, whatever it holds, as long as it is in the plain form.
    bool skip();
    // True when only whitespace is left after the outermost value.
    bool atEnd();

private:
    bool fail();
    void skipSpace();
    bool expect(char c);
    // The raw bytes between the quotes, checked; the reader then stands after the string.
    std::optional<QByteArrayView> rawString(bool& escaped);
    bool afterSeparator(char close);

    const char* p;
    const char* end;
    // Per open container: no element read yet.
    std::vector<bool> first;
    bool bad = false;
    bool overLong = false;
};
