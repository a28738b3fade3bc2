#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QStringView>

#include <vector>

// Writes JSON text one value at a time, in exactly the bytes that
// QJsonDocument::toJson(QJsonDocument::Indented) gives for the same tree: four spaces per
// level, "key": value, a newline after the document, strings in UTF-8 with Qt's escapes. So a
// large document (the header of a folder of many files) can be written while its parts are
// found, without building a tree first, and peers still see the form they always saw.
//
// QJsonObject keeps its members sorted by key (UTF-16 code units, "B" before "a"), and so
// does its text: the members of an object must be written in that order for the bytes to
// match. The writer does not sort or check.
//
// Integers are written in full, as Qt writes the qint64 values of a tree (sizes above 2^53
// included); doubles the way Qt writes them.
class JsonWriter {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The name of the next member of the current object.
    void key(QStringView name);
    void string(QStringView text);
    void number(qint64 n);
    void boolean(bool b);
    void null();
    // Any value of a tree, nested objects and arrays included.
    void value(const QJsonValue& v);

    // The text written so far; after the outermost container is closed, the document.
    const QByteArray& text() const { return out; }
    QByteArray take() { return std::move(out); }

private:
    void beforeValue();
    void open(char bracket);
    void close(char bracket);
    void indent(qsizetype levels);
    void escaped(QStringView text);

    QByteArray out;
    // Per open container: has it a member or an element yet.
    std::vector<bool> filled;
    bool afterKey = false;
};
