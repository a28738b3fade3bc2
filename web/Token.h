/*
 * Carries the result of a token lookup by value, with a flag for having found nothing.
 */
#pragma once

#include <QString>

// One row of the browsers' token table.
class Token {
public:
    Token() = default;
    explicit Token(bool null) : null(null) {}

    const QString& getToken() const { return token; }
    void setToken(const QString& value) { token = value; }
    const QString& getIp() const { return ip; }
    void setIp(const QString& value) { ip = value; }
    bool isCustom() const { return custom; }
    void setCustom(bool value) { custom = value; }
    bool isNull() const { return null; }
    void setNull(bool value) { null = value; }

private:
    QString token;
    QString ip;
    bool custom = false;
    // Set when the database is closed, the query fails or no row matches; filling in the other
    // fields does not clear it.
    bool null = false;
};
