#pragma once

#include "web/Token.h"

#include <QString>

// The tokens of the browsers the user has admitted, in "token_list_new.db" of the settings
// folder. The window adds one when the user agrees to a browser's request; the web service
// asks whether a browser's token is known. Any thread may call; every call holds the named
// lock "queryToken".
class TokenDBUtil {
public:
    static TokenDBUtil* instance();

    // `custom`: a token bound to the address `ip`. False when it could not be stored.
    bool addToken(const QString& id, bool custom, const QString& ip);
    // The id when the token is known, a null text otherwise.
    QString queryToken(const QString& id);
    // The live row bound to `ip`, or a null token.
    Token queryCustomIp(const QString& ip);

private:
    TokenDBUtil() = default;
};
