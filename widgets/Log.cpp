/*
 * Defines the widgets' logging category, with debug messages off by default.
 */
#include "widgets/Log.h"

Q_LOGGING_CATEGORY(lcWidgets, "corvane.widgets", QtInfoMsg)
