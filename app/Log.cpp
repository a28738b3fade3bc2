/*
 * Defines the application's logging category, with debug messages off by default.
 */
#include "app/Log.h"

Q_LOGGING_CATEGORY(lcApp, "corvane.app", QtInfoMsg)
