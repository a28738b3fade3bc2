/*
 * Turns a route's path pattern into a regular expression, rebuilt whenever the path is set, and
 * keeps its method in upper case.
 */
#include "http/PathEntry.h"

PathEntry::PathEntry(const QString& path, HttpHandler handler)
    : PathEntry(path, QString(), std::move(handler)) {}

PathEntry::PathEntry(const QString& path, const QString& method, HttpHandler handler)
    : method(method.toUpper()), httpHandler(std::move(handler)) {
    setPath(path);
}

void PathEntry::setPath(const QString& value) {
    path = value;
    expression.setPattern(patternExpression(value));
    expression.optimize();
}

QString PathEntry::patternExpression(const QString& pattern) {
    QString expression = pattern;
    expression.replace(QLatin1Char('*'), QLatin1String("[^/]*"));
    if (!expression.endsWith(QLatin1String("[^/]")))
        expression += QLatin1Char('$');
    return expression;
}
