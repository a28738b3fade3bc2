/*
 * Looks up and lists entries through the map's own ordering, so "HOST" finds "Host" and keys come
 * out sorted.
 */
#include "http/CaseInsensitiveMap.h"

QString CaseInsensitiveMap::value(const QString& key, const QString& defaultValue) const {
    const auto it = entries.find(key);
    return it == entries.end() ? defaultValue : it->second;
}

QStringList CaseInsensitiveMap::keys() const {
    QStringList out;
    out.reserve(qsizetype(entries.size()));
    for (const auto& entry : entries)
        out << entry.first;
    return out;
}
