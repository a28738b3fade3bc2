#pragma once

#include <QString>

namespace platform {

// The address of a per-user local server called `name`. Desktop sessions keep such sockets in
// the user's private runtime folder, so that two users never meet under one name; without one,
// a folder of the temporary folder that only this user controls.
QString localServerPath(const QString& name);

} // namespace platform
