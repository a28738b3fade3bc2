#pragma once

#include <QString>

namespace platform {

// The address of a per-user local server called `name`. Desktop sessions keep such sockets in
// the user's private runtime folder, so that two users never meet under one name.
QString localServerPath(const QString& name);

} // namespace platform
