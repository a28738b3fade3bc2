/*
 * Defines the lcBase logging category, whose debug messages are off by default.
 */
#include "base/Log.h"

Q_LOGGING_CATEGORY(lcBase, "corvane.base", QtInfoMsg)
