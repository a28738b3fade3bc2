#pragma once

#include <QLoggingCategory>

// The log of this library: "corvane.net", whose info lines show unless QT_LOGGING_RULES hides
// them.
Q_DECLARE_LOGGING_CATEGORY(lcNet)
