#include "web/RequestGate.h"

#include "http/HttpParse.h"
#include "http/Request.h"
#include "http/Response.h"
#include "net/TCPClient.h"
#include "platform/NetworkAdapters.h"
#include "web/Log.h"

#include <QSysInfo>

#include <algorithm>

#include <arpa/inet.h>

namespace RequestGate {
namespace {

bool isLoopback(const QString& name) {
    if (name == QLatin1String("localhost") || name == QLatin1String("::1"))
        return true;
    in_addr v4{};
    return name.startsWith(QLatin1String("127.")) &&
           ::inet_pton(AF_INET, name.toLatin1().constData(), &v4) == 1;
}

bool namesThisPc(const QString& name, const ThisPc& pc) {
    if (isLoopback(name))
        return true;
    if (!pc.hostName.isEmpty() &&
        (name == pc.hostName || name == pc.hostName + QLatin1String(".local")))
        return true;
    return std::find(pc.addresses.begin(), pc.addresses.end(), name) != pc.addresses.end();
}

std::optional<QString> field(const Request& request, const QString& name) {
    if (!request.getHeaders().contains(name))
        return std::nullopt;
    return request.getHeaderValue(name);
}

// Where a browser says where a request comes from (it does so towards localhost and secure
// origins), a request of another site is refused unless it is the user's own navigation.
bool crossSiteFetch(const Request& request) {
    const QString site = request.getHeaderValue(QStringLiteral("Sec-Fetch-Site")).trimmed();
    if (site.compare(QLatin1String("cross-site"), Qt::CaseInsensitive) != 0 &&
        site.compare(QLatin1String("same-site"), Qt::CaseInsensitive) != 0)
        return false;
    return request.getHeaderValue(QStringLiteral("Sec-Fetch-Mode"))
               .trimmed()
               .compare(QLatin1String("navigate"), Qt::CaseInsensitive) != 0;
}

} // namespace

Verdict judge(const QString& version, const std::optional<QString>& host,
              const std::optional<QString>& origin, const ThisPc& pc) {
    if (host) {
        const std::optional<QString> name = HttpParse::hostOfField(*host);
        if (!name || !namesThisPc(*name, pc))
            return Verdict::Misdirected;
    } else if (version != QLatin1String("HTTP/1.0")) {
        return Verdict::Misdirected; // every later version must say which host it asks
    }
    // A browser names the page that made the request; the service's own page is at the very
    // address the request went to. "null" (a sandboxed or local page) is no origin of ours.
    const QString own = host ? QLatin1String("http://") + host->trimmed() : QString();
    if (origin && (own.isEmpty() || origin->trimmed().compare(own, Qt::CaseInsensitive) != 0))
        return Verdict::CrossSite;
    return Verdict::Pass;
}

ThisPc thisPc(const QString& localAddress) {
    ThisPc pc{QSysInfo::machineHostName().toLower(), platform::hostAddresses()};
    if (!localAddress.isEmpty())
        pc.addresses.push_back(localAddress);
    return pc;
}

bool admit(Request& request, Response& response) {
    const std::optional<QString> host = field(request, QStringLiteral("Host"));
    const std::optional<QString> origin = field(request, QStringLiteral("Origin"));
    const QString local = request.getTcpClient()->getLocalIP();
    // Most requests name the address they arrived on: no need to list the adapters for them.
    Verdict verdict = judge(request.getRequestVersion(), host, origin, ThisPc{{}, {local}});
    if (verdict == Verdict::Misdirected)
        verdict = judge(request.getRequestVersion(), host, origin, thisPc(local));
    if (verdict == Verdict::Pass && crossSiteFetch(request)) {
        verdict = Verdict::CrossSite;
    }
    if (verdict == Verdict::Pass) {
        // A page of another site may still embed what it can name (a script, a picture) and
        // learn from its load: the browser hands none of the service's answers to another site.
        response.addHeader(QStringLiteral("Cross-Origin-Resource-Policy"),
                           QStringLiteral("same-origin"));
        return true;
    }
    const bool misdirected = verdict == Verdict::Misdirected;
    qCWarning(lcWeb).noquote() << "web service: refused" << request.getRequestMethod()
                               << request.getRequestURL() << "from" << request.getClientIP()
                               << (misdirected ? "for the host" : "from the page at")
                               << (misdirected ? host.value_or(QStringLiteral("(none)"))
                                               : origin.value_or(QString()));
    if (misdirected)
        response.writeStatusOnly(421, QStringLiteral("Misdirected Request"));
    else
        response.writeStatusOnly(403, QStringLiteral("Forbidden"));
    return false;
}

} // namespace RequestGate
