/*
 * Builds the header values that decide what a browser may do with an answer: mark() derives the
 * content type from the file name and lets runsAsPage() choose between inline and attachment,
 * while pagePolicy() only formats a string.
 */
#include "web/UserContent.h"

#include "http/Response.h"

#include <QFileInfo>
#include <QUrl>

namespace UserContent {

bool runsAsPage(const QString& contentType) {
    // Parameters are cut off first, so "Text/HTML; charset=utf-8" is compared as "text/html".
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    // Substrings also catch compound types: "application/xhtml+xml" matches; an empty type does
    // not.
    return type.contains(QLatin1String("html")) || type.contains(QLatin1String("xml")) ||
           type.contains(QLatin1String("svg")) || type.contains(QLatin1String("javascript")) ||
           type.contains(QLatin1String("ecmascript"));
}

void mark(Response& response, const QString& name) {
    const QString type = Response::getContentTypeByName(name);
    response.addHeader(QStringLiteral("X-Content-Type-Options"), QStringLiteral("nosniff"));
    // The browser's own viewer does not open a PDF in a sandboxed document; a PDF's scripts
    // run in that viewer, not in the page's origin.
    if (type != QLatin1String("application/pdf"))
        response.addHeader(QStringLiteral("Content-Security-Policy"), QStringLiteral("sandbox"));
    if (runsAsPage(type)) {
        // Percent-encoding leaves only ASCII, so no quote or line break from the name reaches the
        // field: "a b.html" becomes "a%20b.html".
        const QByteArray encoded = QUrl::toPercentEncoding(QFileInfo(name).fileName());
        response.addHeader(QStringLiteral("Content-Disposition"),
                           QStringLiteral("attachment; filename*=UTF-8''") +
                               QString::fromLatin1(encoded));
    }
}

QString pagePolicy(const QString& host) {
    // The channel's ws: origin is named explicitly because not every browser counts it under
    // 'self'.
    return QStringLiteral("default-src 'self'; script-src 'self'; "
                          "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
                          "media-src 'self' blob:; connect-src 'self' ws://%1; "
                          "object-src 'none'; base-uri 'none'; form-action 'self'; "
                          "frame-ancestors 'none'")
        .arg(host);
}

} // namespace UserContent
