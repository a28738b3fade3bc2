// The streaming writer against Qt's own indented text for the same trees: peers have always
// seen QJsonDocument's bytes, so every difference, however small, is a failure.
#include "transfer/stream/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Builds a string from raw UTF-16 units, which allows surrogates without a partner; valid UTF-8
// literals cannot express those.
QString units(std::initializer_list<char16_t> list) {
    QString s;
    for (char16_t u : list)
        s.append(QChar(u));
    return s;
}

// Every character below 0x20, then the ASCII ones that have or might have escapes.
QString controlsAndPunctuation() {
    QString s;
    // Starts at 0, so the string contains a NUL and the writer has to go by length, not by a
    // terminator.
    for (char16_t u = 0; u < 0x20; ++u)
        s.append(QChar(u));
    return s + "\"\\/'<>&\x7f";
}

// A folder entry as the sender announces it.
QJsonObject folderEntry(const QString& name, const QJsonArray& children, qint64 length) {
    // The length is taken as given and not added up from the children. The order of members here
    // has no effect, because QJsonObject keeps its keys sorted.
    return QJsonObject{{"fileId", "0123456789abcdef0123456789abcdef"},
                       {"toUser", "手机"},
                       {"fileType", 6},
                       {"name", name},
                       {"length", length},
                       {"children", children}};
}

// Also builds the expected children in the member-by-member test, so a member added here must be
// written there too.
QJsonObject child(const QString& name, qint64 length) {
    return QJsonObject{{"name", name}, {"length", length}, {"fileType", 5}};
}

struct Case {
    const char* what;
    QJsonValue tree; // an object or an array, as a document holds
};

// Expected text is not stored with the rows; it comes from Qt at run time, so a new row needs only
// a tree.
std::vector<Case> cases() {
    const qint64 big = 5LL << 30; // above 4 GiB
    // The surrogate rows differ in where the pair breaks: d83d, x, de00 has two halves kept apart,
    // while d83d, d83d, de00 has a lone half followed by a valid pair. 2^53 + 1 would be rounded
    // if integers went through double. NaN and infinity have no JSON form, and Qt writes null for
    // them.
    return {
        {"empty object", QJsonObject{}},
        {"empty array", QJsonArray{}},
        {"empty containers nested",
         QJsonObject{
             {"a", QJsonArray{}},
             {"o", QJsonObject{}},
             {"deep", QJsonArray{QJsonArray{QJsonObject{}}, QJsonObject{{"x", QJsonArray{}}}}}}},
        {"CJK and emoji", QJsonObject{{"name", "照片/二〇二四年/旅行 😀👍🏽.jpg"},
                                      {"韩文", "한국어 テスト"}}},
        {"controls, quotes, backslashes", QJsonObject{{"s", controlsAndPunctuation()}}},
        {"line and paragraph separators, BOM, noncharacters",
         QJsonObject{
             {"s", units({0x2028, 0x2029, 0xfeff, 0xfffe, 0xffff, 0x0080, 0x07ff, 0x0800})}}},
        {"surrogates without a partner",
         QJsonArray{units({0xd800}), units({0xdc00}), units({0xd83d, 'x', 0xde00}),
                    units({0xd83d, 0xd83d, 0xde00}), units({'a', 0xdbff})}},
        {"keys that need escapes and sort by code unit",
         QJsonObject{
             {"b", 1}, {"B", 2}, {"a\"q", 3}, {"é", 4}, {"Z", 5}, {"\n", 6}, {"", 7}, {"😀", 8}}},
        {"integers",
         QJsonArray{0, -1, 1, std::numeric_limits<int>::max(), std::numeric_limits<int>::min(),
                    qint64(1) << 32, (qint64(1) << 53) + 1, std::numeric_limits<qint64>::max(),
                    std::numeric_limits<qint64>::min(), big}},
        {"doubles", QJsonArray{1.5, 0.1, -2.25, 1e300, 1e-300, -0.0, 3.0, double(qint64(1) << 60),
                               1e21, std::nan(""), std::numeric_limits<double>::infinity()}},
        {"literals", QJsonArray{true, false, QJsonValue()}},
        {"header of a folder",
         QJsonObject{
             {"fromDevice",
              QJsonObject{{"devName", "办公室 PC"}, {"devPort", 5856}, {"chargeStatus", -1}}},
             {"toDevice", QJsonObject{{"devName", "Phone \"Ann\""}, {"devMode", 2}}},
             {"files", QJsonArray{folderEntry("相册",
                                              QJsonArray{child("一/二.png", 0), child("a\\b", big),
                                                         child("tab\there", 4096)},
                                              big + 4096),
                                  folderEntry("empty", QJsonArray{}, 0),
                                  QJsonObject{{"fileId", "x"},
                                              {"fileType", 5},
                                              {"name", "🎉.txt"},
                                              {"length", 0},
                                              {"toUser", ""}}}}}},
    };
}

QJsonValue nested(int depth) {
    QJsonValue v = QJsonObject{{"leaf", "葉"}};
    // Even steps wrap in an array and odd ones in an object. nested(2) first makes [leaf, 0] and
    // then an object with that array under "k" and 1 under "n". Placing v first puts the siblings
    // after the nested text, so indentation must be restored on the way out.
    for (int i = 0; i < depth; ++i)
        v = (i % 2) ? QJsonValue(QJsonObject{{"k", v}, {"n", i}}) : QJsonValue(QJsonArray{v, i});
    return v;
}

// QJsonDocument holds only an object or an array. A bare value would fall to toObject() and come
// out as an empty object, so trees must be containers.
QByteArray qtText(const QJsonValue& tree) {
    return tree.isArray() ? QJsonDocument(tree.toArray()).toJson()
                          : QJsonDocument(tree.toObject()).toJson();
}

QByteArray writerText(const QJsonValue& tree) {
    // A new writer for each tree keeps nesting state from carrying over between cases.
    JsonWriter w;
    w.value(tree);
    return w.take();
}

} // namespace

TEST(JsonWriter, WritesQtsIndentedBytesForEveryTree) {
    std::vector<Case> all = cases();
    all.push_back({"deep nesting", nested(40)});
    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        const QByteArray expected = qtText(c.tree);
        // Guards against a tree Qt cannot write: two empty texts would otherwise compare as equal.
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(writerText(c.tree), expected);
    }
}

// The calls the sender makes, member by member in key order, give the same bytes as the tree.
TEST(JsonWriter, MemberByMemberInKeyOrderEqualsTheTree) {
    // Odd and above 2^53, so a double cannot hold it exactly.
    const qint64 big = (qint64(1) << 53) + 3;
    JsonWriter w;
    w.beginObject();
    // The caller supplies the order. Keys must come sorted as QJsonObject sorts them: children,
    // empty, flag, nothing, and inside each child fileType, length, name. Any other order gives
    // different bytes.
    w.key(u"children");
    w.beginArray();
    for (const QString& name : {QString("维基/百科.txt"), QString("\"quoted\""), QString()}) {
        w.beginObject();
        w.key(u"fileType");
        w.number(5);
        w.key(u"length");
        w.number(big);
        w.key(u"name");
        w.string(name);
        w.endObject();
    }
    w.endArray();
    w.key(u"empty");
    // Closed at once, so this exercises the layout of an array without elements, which Qt's text
    // also contains.
    w.beginArray();
    w.endArray();
    w.key(u"flag");
    w.boolean(false);
    w.key(u"nothing");
    w.null();
    w.endObject();

    QJsonArray children;
    // The same names in the same order as in the loop above; change both lists together.
    for (const QString& name : {QString("维基/百科.txt"), QString("\"quoted\""), QString()})
        children.append(child(name, big));
    const QJsonObject tree{{"children", children},
                           {"empty", QJsonArray{}},
                           {"flag", false},
                           {"nothing", QJsonValue()}};
    // Read only after the last endObject, when every container has been closed.
    EXPECT_EQ(w.text(), QJsonDocument(tree).toJson());
}
