#pragma once

#include <QString>

#include <optional>
#include <vector>

class Request;
class Response;

// What a request must show before any route or admission rule looks at it. A page on another
// site can make the user's browser talk to this PC: through a name that it later points here
// (the browser then sends that foreign name as Host), or straight to the PC's address (the
// browser then sends the page's own origin as Origin). Neither may reach the service; clients
// that are no browsers send no Origin and are judged as ever.
namespace RequestGate {

// The names this PC answers to.
struct ThisPc {
    QString hostName;               // the machine's name, lower-cased
    std::vector<QString> addresses; // every address of every adapter, IPv4 and IPv6
};

enum class Verdict {
    Pass,
    Misdirected, // the Host names another machine, or an HTTP/1.1 request has none: 421
    CrossSite    // an Origin that is not this service's own: 403
};

// `host` and `origin` are the fields as sent, nothing when absent; `version` the request
// line's ("HTTP/1.1").
Verdict judge(const QString& version, const std::optional<QString>& host,
              const std::optional<QString>& origin, const ThisPc& pc);

// The names of the running system, with the address the connection arrived on.
ThisPc thisPc(const QString& localAddress);

// Answers a request that may not pass (421 or 403, without a body) and says why in the log;
// true when it passes.
bool admit(Request& request, Response& response);

} // namespace RequestGate
