/*
 * Defines the log category shared by core code.
 */
#include "core/Log.h"

// Debug messages stay off unless logging rules enable them.
Q_LOGGING_CATEGORY(lcCore, "corvane.core", QtInfoMsg)
