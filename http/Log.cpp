/*
 * Defines the HTTP logging category, which leaves out debug messages by default.
 */
#include "http/Log.h"

Q_LOGGING_CATEGORY(lcHttp, "corvane.http", QtInfoMsg)
