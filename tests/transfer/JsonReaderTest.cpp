// The in-place reader against QJsonDocument: whatever it accepts, Qt must accept with the same
// values, since a receiver falls back to Qt only for what the reader refuses.
#include "transfer/stream/JsonReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <optional>

namespace {

// The reader's view of the next value as a tree; nothing when it refuses the value.
std::optional<QJsonValue> readValue(JsonReader& r) {
    // The kind found by peek selects the matching call. Containers recurse, and a refusal at any
    // depth is passed up as nullopt, so no partial tree is returned.
    switch (r.peek()) {
    case JsonReader::Kind::Object: {
        if (!r.enterObject())
            return std::nullopt;
        QJsonObject o;
        QByteArrayView key;
        while (r.nextKey(key)) {
            const std::optional<QJsonValue> v = readValue(r);
            if (!v)
                return std::nullopt;
            // Inserting a key that is already present replaces its value, so the last duplicate
            // wins in this tree.
            o.insert(QString::fromUtf8(key), *v);
        }
        // nextKey returns false both at the closing brace and on broken text; only failed() tells
        // the two apart.
        return r.failed() ? std::nullopt : std::optional<QJsonValue>(o);
    }
    case JsonReader::Kind::Array: {
        if (!r.enterArray())
            return std::nullopt;
        QJsonArray a;
        while (r.nextElement()) {
            const std::optional<QJsonValue> v = readValue(r);
            if (!v)
                return std::nullopt;
            a.append(*v);
        }
        // As with objects, the loop also ends on a fault: "[1,]" must not pass as an array of one
        // element.
        return r.failed() ? std::nullopt : std::optional<QJsonValue>(a);
    }
    case JsonReader::Kind::String:
        if (const std::optional<QString> s = r.string())
            return QJsonValue(*s);
        return std::nullopt;
    case JsonReader::Kind::Number:
        // Every number goes through integer(), so 1.5 and 1e3 are refused here although they are
        // valid JSON.
        if (const std::optional<qint64> n = r.integer())
            return QJsonValue(*n);
        return std::nullopt;
    case JsonReader::Kind::Literal:
        return r.literal();
    case JsonReader::Kind::Invalid:
        break;
    }
    return std::nullopt;
}

std::optional<QJsonValue> readDocument(const QByteArray& text) {
    JsonReader r(text);
    std::optional<QJsonValue> v = readValue(r);
    // A good first value is not enough. "{} x" fails because text remains, and a lone 5 fails
    // because a document must hold an object or an array.
    if (!v || !r.atEnd() || !(v->isObject() || v->isArray()))
        return std::nullopt;
    return v;
}

// Skipping must accept exactly what reading accepts.
bool skips(const QByteArray& text) {
    JsonReader r(text);
    const JsonReader::Kind top = r.peek();
    // The top kind is tested first because skip alone does not require a container. These are the
    // same conditions as in readDocument, which lets one expected result serve both.
    return (top == JsonReader::Kind::Object || top == JsonReader::Kind::Array) && r.skip() &&
           r.atEnd();
}

// A depth of 2 gives "[[]]".
QByteArray nestedArrays(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

struct Case {
    const char* what;
    QByteArray text;
    bool plain; // in the form the reader takes; the rest must be refused
};

// Several rows sit on either side of a limit: 18 digits pass and 19 do not, even where the number
// would fit 64 bits, and nesting passes at 32 and fails at 33. 9007199254740993 is 2^53 + 1, which
// a double cannot hold, so a detour through double would change it. The NUL row gives its length
// explicitly, since otherwise the text would end at the NUL. When the reader learns a new form,
// move its row to true and Qt's values are then compared as well.
const Case kCases[] = {
    {"empty object", "{}", true},
    {"empty array", " [ ] ", true},
    {"indented, all whitespace kinds", "{\n\t\"a\": [\r\n 1 ,\t-2, 0 ],\n    \"b\": {}\n}\n", true},
    {"literals", R"([true, false, null, {"t": true}])", true},
    {"named escapes", R"(["q\" b\\ s\/ \b\f\n\r\t end"])", true},
    {"CJK, emoji, accents", "{\"名前\": \"照片 😀 é ß 𝒜\", \"k\": \"한국어\"}", true},
    {"18-digit integers", "[999999999999999999, -999999999999999999, 9007199254740993]", true},
    {"nesting up to the limit", nestedArrays(32), true},
    {"DEL as it is", "[\"\x7f\"]", true},
    {"key order and duplicates left to the tree", R"({"b": 1, "a": 2})", true},
    // Valid, but outside the plain form
    {"\\u escape", R"(["\u0041"])", false},
    {"\\u escape in a key", R"({"n\u0061me": 1})", false},
    {"escaped key", R"({"a\n": 1})", false},
    {"fraction", "[1.5]", false},
    {"exponent", "[1e3]", false},
    {"19 digits", "[1234567890123456789]", false},
    {"too deep", nestedArrays(33), false},
    {"byte order mark", "\xef\xbb\xbf{}", false},
    {"raw control character (Qt takes it)", "[\"\x01\"]", false},
    {"noncharacter U+FFFE", "[\"\xef\xbf\xbe\"]", false},
    {"noncharacter U+FDD0", "[\"\xef\xb7\x90\"]", false},
    {"trailing dot (Qt takes it)", "[1.]", false},
    // Broken
    {"nothing", "", false},
    {"only space", "  ", false},
    {"unclosed object", "{", false},
    {"unclosed string", "[\"abc", false},
    {"trailing comma in array", "[1,]", false},
    {"trailing comma in object", R"({"a": 1,})", false},
    {"leading comma", "[,1]", false},
    {"missing colon", R"({"a" 1})", false},
    {"missing comma", "[1 2]", false},
    {"missing comma between members", R"({"a": 1 "b": 2})", false},
    {"number as key", "{1: 2}", false},
    {"leading zero", "[01]", false},
    {"bare minus", "[-]", false},
    {"garbage after the document", "{} x", false},
    {"two documents", "{}{}", false},
    {"top-level string", "\"s\"", false},
    {"top-level number", "5", false},
    {"bad escape", R"(["\x"])", false},
    {"truncated literal", "[tru]", false},
    {"literal too long", "[nulll]", false},
    {"NUL byte", QByteArray("[\0]", 3), false},
    {"surrogate in UTF-8", "[\"\xed\xa0\x80\"]", false},
    {"overlong UTF-8", "[\"\xc0\xaf\"]", false},
    {"beyond U+10FFFF", "[\"\xf4\x90\x80\x80\"]", false},
    {"lone continuation byte", "[\"\x80\"]", false},
    {"truncated sequence", "[\"\xe4\xb8\"]", false},
};

} // namespace

TEST(JsonReader, AcceptsOnlyWhatQtReadsAndReadsTheSameValues) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::optional<QJsonValue> read = readDocument(c.text);
        EXPECT_EQ(read.has_value(), c.plain);
        EXPECT_EQ(skips(c.text), c.plain);
        // Refused text is not compared with Qt, which reads some of these rows without complaint.
        // The rule runs one way: what the reader accepts, Qt must accept.
        if (!read)
            continue;
        QJsonParseError error{};
        const QJsonDocument qt = QJsonDocument::fromJson(c.text, &error);
        // Fatal, because after a parse error the document is null and the comparison below would
        // mean nothing.
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        EXPECT_EQ(*read, qt.isArray() ? QJsonValue(qt.array()) : QJsonValue(qt.object()));
    }
}

// What Qt itself writes is in the plain form, unless it needed \u escapes.
TEST(JsonReader, ReadsQtsOwnIndentedText) {
    // Chosen to need escapes for quotes and backslashes, a length above 32 bits, an empty array
    // and a negative number, all inside nested containers.
    const QJsonObject tree{
        {"files", QJsonArray{QJsonObject{{"name", "旅行/北京 \"😀\".jpg"},
                                         {"length", qint64(5) << 30},
                                         {"children", QJsonArray{}},
                                         {"path", "C:\\Users\\tab\there"}}}},
        {"device", QJsonObject{{"devPort", 5856}, {"chargeStatus", -1}, {"on", true}}}};
    const QByteArray text = QJsonDocument(tree).toJson();
    const std::optional<QJsonValue> read = readDocument(text);
    // Must be fatal, since the next line dereferences the optional.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, QJsonValue(tree));
}

TEST(JsonReader, EveryCallAfterAFailureFails) {
    // The bare x is the fault. It lies inside the value of "a", while the member "b" after it is
    // well formed.
    JsonReader r(R"({"a": [1, x], "b": 2})");
    ASSERT_TRUE(r.enterObject());
    QByteArrayView key;
    ASSERT_TRUE(r.nextKey(key));
    EXPECT_EQ(key, "a");
    // Skipping the array gets past the 1 and fails at x, so even a value nobody wants is checked.
    EXPECT_FALSE(r.skip());
    EXPECT_TRUE(r.failed());
    // "b" could be read if the reader went on after the fault, so a false here shows that the
    // failure is permanent.
    EXPECT_FALSE(r.nextKey(key));
    EXPECT_FALSE(r.integer().has_value());
    // A caller that checks only atEnd when it is done still learns of an earlier failure.
    EXPECT_FALSE(r.atEnd());
}
