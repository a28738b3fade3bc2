#pragma once

#include <QString>

#include <stdexcept>

// A benchmark step that went wrong ends the run with this reason: its figures would mean
// nothing.
inline void require(bool ok, const QString& what) {
    if (!ok)
        throw std::runtime_error(what.toStdString());
}
