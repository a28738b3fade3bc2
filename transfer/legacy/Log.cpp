/*
 * Defines the corvane.legacy logging category, which by default drops messages below info level.
 */
#include "transfer/legacy/Log.h"

Q_LOGGING_CATEGORY(lcLegacy, "corvane.legacy", QtInfoMsg)
