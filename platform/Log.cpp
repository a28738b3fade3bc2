/*
 * Defines the platform code's logging category, with debug messages off by default.
 */
#include "platform/Log.h"

Q_LOGGING_CATEGORY(lcPlatform, "corvane.platform", QtInfoMsg)
