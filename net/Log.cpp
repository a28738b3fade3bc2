/*
 * Defines the lcNet category, with info as its lowest default level.
 */
#include "net/Log.h"

Q_LOGGING_CATEGORY(lcNet, "corvane.net", QtInfoMsg)
