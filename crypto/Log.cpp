/*
 * Defines the crypto logging category, with debug messages off by default.
 */
#include "crypto/Log.h"

Q_LOGGING_CATEGORY(lcCrypto, "corvane.crypto", QtInfoMsg)
