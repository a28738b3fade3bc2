/*
 * Defines the web sources' logging category; debug messages are off by default.
 */
#include "web/Log.h"

Q_LOGGING_CATEGORY(lcWeb, "corvane.web", QtInfoMsg)
