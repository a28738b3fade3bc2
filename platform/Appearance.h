#pragma once

#include <QString>

namespace platform {

// True when the desktop asks applications for a dark look. `configHome` is the per-user
// settings folder to read (empty: the user's own); tests point it at a fixture.
bool prefersDarkTheme(const QString& configHome = QString());

} // namespace platform
