#pragma once

#include <QString>

#include <ostream>

// Failure messages show texts, paths and names as text rather than as bytes.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
