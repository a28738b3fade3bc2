#pragma once

#include <QRegularExpression>
#include <QString>

#include <functional>

class Request;
class Response;

// Handlers may carry what they serve from (the web service hands in its own parts).
using HttpHandler = std::function<void(Request*, Response*)>;
using RequestFilter = std::function<void(Request*, Response*, const HttpHandler&)>;

// One route: a path pattern, a method (upper case; empty for any) and its handler.
class PathEntry {
public:
    PathEntry(const QString& path, HttpHandler handler);
    PathEntry(const QString& path, const QString& method, HttpHandler handler);

    const QString& getPath() const { return path; }
    void setPath(const QString& value);
    const QString& getMethod() const { return method; }
    void setMethod(const QString& value) { method = value.toUpper(); }
    const HttpHandler& getHttpHandler() const { return httpHandler; }
    void setHttpHandler(HttpHandler handler) { httpHandler = std::move(handler); }

    // The pattern as a regular expression: each "*" is one path segment's worth of
    // characters, and the match is anchored at the end of the URL (never at its start), so
    // "/file/*" takes "/x/file/a.txt" but not "/file/a/b".
    static QString patternExpression(const QString& pattern);
    bool matches(const QString& url) const { return expression.match(url).hasMatch(); }

private:
    QString path;
    QString method;
    HttpHandler httpHandler;
    QRegularExpression expression;
};
