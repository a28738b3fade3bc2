#pragma once

#include <QSet>
#include <QString>

#include <mutex>

// The tokens of the browsers the user has admitted. The window adds one when the user agrees
// to a browser's request; the web service asks whether a browser's token is known. Until the
// web service keeps them in its database, they last as long as the program runs.
class TokenDBUtil {
public:
    static TokenDBUtil* instance();

    // `custom`: a token the user made for an address (kept as the web service's store says).
    bool addToken(const QString& id, bool custom, const QString& ip);
    // The id when the token is known, a null text otherwise.
    QString queryToken(const QString& id) const;

private:
    mutable std::mutex mutex;
    QSet<QString> tokens;
};
