/*
 * Defines the transfer log category; its debug messages are off by default.
 */
#include "transfer/stream/Log.h"

Q_LOGGING_CATEGORY(lcTransfer, "corvane.transfer", QtInfoMsg)
