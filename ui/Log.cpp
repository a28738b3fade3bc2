/*
 * Defines the interface's log category, with debug messages off by default.
 */
#include "ui/Log.h"

Q_LOGGING_CATEGORY(lcUi, "corvane.ui", QtInfoMsg)
