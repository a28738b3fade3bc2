/*
 * Defines the lcDevice logging category, whose debug messages are off by default.
 */
#include "device/Log.h"

Q_LOGGING_CATEGORY(lcDevice, "corvane.device", QtInfoMsg)
