/*
 * Defines the store's logging category, with debug messages off by default.
 */
#include "store/Log.h"

Q_LOGGING_CATEGORY(lcStore, "corvane.store", QtInfoMsg)
