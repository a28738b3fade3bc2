#pragma once

#include <QString>
#include <QStringList>

#include <map>

// Text to text, ordered and compared without regard to letter case (Unicode case folding).
// A key that equals one already present replaces its value; the key keeps its first spelling.
class CaseInsensitiveMap {
public:
    void insert(const QString& key, const QString& value) { entries[key] = value; }
    QString value(const QString& key, const QString& defaultValue = QString()) const;
    bool contains(const QString& key) const { return entries.count(key) != 0; }
    void remove(const QString& key) { entries.erase(key); }
    QStringList keys() const;
    void clear() { entries.clear(); }
    int size() const { return int(entries.size()); }
    bool isEmpty() const { return entries.empty(); }

private:
    struct Less {
        bool operator()(const QString& a, const QString& b) const {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        }
    };
    std::map<QString, QString, Less> entries;
};
