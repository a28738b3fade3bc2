#pragma once

#include "store/SqliteFile.h"
#include "web/Token.h"

#include <QString>

#include <optional>

// The tokens of the browsers the user has admitted, in "token_list_new.db" of the settings
// folder. The window adds one when the user agrees to a browser's request; the web service
// asks whether a browser's token is known. Any thread may call; every call holds the named
// lock "queryToken". A file that SQLite cannot read is moved aside and a new one made.
// The program makes one and hands it to the window and the web service; every instance works on
// the same file.
class TokenDBUtil {
public:
    TokenDBUtil() = default;

    // `custom`: a token bound to the address `ip`. False when it could not be stored.
    bool addToken(const QString& id, bool custom, const QString& ip);
    // The id when the token is known and was approved for the address `ip`, a null text
    // otherwise.
    QString queryToken(const QString& id, const QString& ip);
    // The live row bound to `ip`, or a null token.
    Token queryCustomIp(const QString& ip);
    // Opens the store on the calling thread when it is not yet, and hands over the broken file
    // that any thread moved aside since the last call (SqliteFile), so that it is said once.
    std::optional<SqliteFile::Broken> takeBrokenFile();
};
